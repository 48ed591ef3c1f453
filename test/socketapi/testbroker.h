#pragma once

#include "macOS/findersyncbrokeridentity.h"
#include "macOS/findersyncbrokerregistrar.h"
#include "platform/loginitems/loginitem.h"
#include "platform/xpc/xpcpeercheck.h"

#include <QCoreApplication>
#include <QTest>

namespace Vyn::Test {

/**
 * The bridge's broker as the tests run it: the program built beside them, registered as the login
 * item under the build's service name, trusting the test program as its peer.
 */
namespace TestBroker {

inline QString program()
{
    return QStringLiteral(VYN_BROKER_PATH);
}

/// Makes @p brokerProgram the login item's program, with @p extraArguments; the test program is
/// the only peer besides the broker that the test's own end trusts.
inline void use(const QString &brokerProgram, const QStringList &extraArguments = {})
{
    Platform::XpcPeerCheck::setAllowedExecutables({program()});
    Mac::FinderSyncBrokerRegistrar::setBrokerProgram(brokerProgram,
        QStringList{QStringLiteral("--service"), Mac::FinderSyncBrokerIdentity::brokerServiceName(), QStringLiteral("--allow"),
            QCoreApplication::applicationFilePath()}
            + extraArguments);
}

/// Unregisters the login item and waits until its process is stopped.
inline void stop()
{
    bool done = false;
    Platform::LoginItem(Mac::FinderSyncBrokerIdentity::brokerServiceName()).unregisterAsync([&done](const QString &) {
        QMetaObject::invokeMethod(qApp, [&done] { done = true; });
    });
    QTRY_VERIFY(done);
}

} // namespace TestBroker

} // namespace Vyn::Test
