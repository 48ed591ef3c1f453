#pragma once

#include "serveraccount.h"

#include <QObject>
#include <QStringList>

namespace Vyn::Test {

inline const QString testUser = QStringLiteral("alice");
inline const QString testPassword = QStringLiteral("s3cret-pass");
inline const Login testLogin{testUser, testPassword};

/// Records the names of signals in the order they arrive.
class SignalOrder : public QObject
{
public:
    QStringList events;
    template <typename Sender, typename Signal>
    void record(Sender *sender, Signal signal, const QString &name)
    {
        connect(sender, signal, this, [this, name] { events.append(name); });
    }
};

} // namespace Vyn::Test
