/*
 * Builds the bridge's names from the two build settings, the longer ones from the shorter ones, so
 * that a changed setting reaches all of them.
 */
#include "findersyncbrokeridentity.h"

#include <QStringList>

namespace Vyn::Mac::FinderSyncBrokerIdentity {

QString teamIdentifier()
{
    return QStringLiteral(VYN_TEAM_IDENTIFIER);
}

QString bundleIdentifier()
{
    return QStringLiteral(VYN_BUNDLE_IDENTIFIER);
}

QString appGroupIdentifier()
{
    return teamIdentifier() + QLatin1Char('.') + bundleIdentifier();
}

QString brokerServiceName()
{
    return appGroupIdentifier() + QStringLiteral(".FinderSyncBroker");
}

QString peerRequirement()
{
    QStringList identifiers;
    for (const QString &identifier : {bundleIdentifier(), bundleIdentifier() + QStringLiteral(".FinderSyncExt"), brokerServiceName()})
        identifiers.append(QStringLiteral("identifier \"%1\"").arg(identifier));
    const QStringList signing{QStringLiteral("certificate leaf[field.1.2.840.113635.100.6.1.9]"),
        QStringLiteral("(certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and "
                       "certificate leaf[subject.OU] = \"%1\")")
            .arg(teamIdentifier())};
    // Both lists of alternatives need their parentheses, as "and" binds tighter than "or" in this
    // language. One arg() call fills both places, so a %1 inside the inserted text would not be
    // replaced again.
    return QStringLiteral("anchor apple generic and (%1) and (%2)")
        .arg(identifiers.join(QStringLiteral(" or ")), signing.join(QStringLiteral(" or ")));
}

} // namespace Vyn::Mac::FinderSyncBrokerIdentity
