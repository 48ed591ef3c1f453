#pragma once

#include <QObject>

namespace Vyn {

/// Chooses the certificate of a hardware token for end-to-end encryption; no token is offered here.
class ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace Vyn
