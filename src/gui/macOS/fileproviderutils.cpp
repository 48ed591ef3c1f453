/*
 * Builds the paths where the File Provider domains keep their data, checks identifiers and paths
 * against that layout, and looks up the manager of a registered domain. The folder functions build
 * on one another, from the application group container down to a domain's logs.
 * resolveInsideDomainsDirectory() asks the file system, because it compares real locations instead
 * of names. The manager lookup goes to the shared registry and blocks the caller until the list of
 * domains has arrived.
 */
#include "fileproviderutils.h"

#include "libsync/theme.h"
#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <array>

namespace Vyn::Mac::FileProviderUtils {

namespace {

Q_LOGGING_CATEGORY(lcMacFileProviderUtils, "holvane.gui.macfileproviderutils", QtInfoMsg)

const QRegularExpression illegalDomainIdentifierCharacters(QStringLiteral("[:/]"));

} // namespace

QString applicationGroupContainer()
{
    // The program's folder of the XDG state directory stands in for the application group
    // container shared with the extension.
    return Platform::FileProviderRegistry::stateHome() + QLatin1Char('/') + Theme::instance()->appName();
}

QString groupContainerPath()
{
    return applicationGroupContainer();
}

QDir fileProviderDomainsSupportDirectory()
{
    return QDir(applicationGroupContainer() + QStringLiteral("/File Provider Domains"));
}

QDir fileProviderDomainSupportDirectory(QString domainIdentifier)
{
    // filePath() returns an absolute argument unchanged and keeps ".." as it stands, so the result
    // lies inside the domains folder only for a plain folder name.
    return QDir(fileProviderDomainsSupportDirectory().filePath(domainIdentifier));
}

QDir fileProviderDomainLogDirectory(QString domainIdentifier)
{
    return QDir(fileProviderDomainSupportDirectory(std::move(domainIdentifier)).filePath(QStringLiteral("Logs")));
}

// The text is parsed, written out again and compared with itself. fromString() yields a null UUID
// for text it cannot read, which isNull() turns away. Case is ignored because toString() writes
// lower case, so an upper-case UUID passes too.
bool isDomainIdentifier(const QString &identifier)
{
    // QUuid also reads braced and shortened forms; only the plain 36-character text names a domain.
    return identifier.size() == 36 && !QUuid::fromString(identifier).isNull()
        && identifier.compare(QUuid::fromString(identifier).toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0;
}

Result<QString, QString> resolveInsideDomainsDirectory(const QString &path)
{
    using PathResult = Result<QString, QString>;
    const QString domains = fileProviderDomainsSupportDirectory().canonicalPath();
    if (domains.isEmpty())
        return PathResult::fromError(QStringLiteral("the domains folder does not exist"));
    const QFileInfo info(path);
    // Tested before anything is resolved: canonicalFilePath() would follow the link and judge its
    // target, and a dangling link would look like a path that is not there.
    if (info.isSymLink())
        return PathResult::fromError(QStringLiteral("it is a link"));
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        // Not there: judge it by its folder.
        const QString folder = info.dir().canonicalPath();
        // Just the last component may be missing: for "a/b" with "a" absent there is no folder to
        // judge by.
        if (folder.isEmpty())
            return PathResult::fromError(QStringLiteral("its folder does not exist"));
        resolved = folder + QLatin1Char('/') + info.fileName();
    }
    // The slash keeps out the domains folder itself and neighbours that share its beginning: with
    // "/s/Domains", "/s/Domains2/x" fails and "/s/Domains/x" passes.
    if (!resolved.startsWith(domains + QLatin1Char('/')))
        return PathResult::fromError(QStringLiteral("it lies outside the domains folder"));
    return PathResult(resolved);
}

std::shared_ptr<Platform::FileProviderManager> managerForDomainIdentifier(const QString &domainIdentifier)
{
    auto *registry = Platform::FileProviderRegistry::shared();
    using Domains = QList<Platform::FileProviderDomain>;
    const Domains domains = Platform::waitForCompletion<Domains>([registry](const std::function<void(Domains)> &done) {
        registry->getDomains([done](const Domains &list, const Platform::FileProviderError &error) {
            if (error.isError())
                qCWarning(lcMacFileProviderUtils) << "Could not get existing domains because of error:" << error.code << error.description;
            // Runs after an error as well, since the caller is waiting for it; the search below
            // then works on whatever list came along.
            done(list);
        });
    });
    const auto found = std::find_if(domains.cbegin(), domains.cend(), [&](const auto &domain) {
        return domain.identifier == domainIdentifier;
    });
    if (found == domains.cend()) {
        qCWarning(lcMacFileProviderUtils) << "Received null domain for identifier" << domainIdentifier << "cannot acquire manager";
        return {};
    }
    auto manager = registry->managerForDomain(*found);
    if (!manager)
        qCWarning(lcMacFileProviderUtils) << "Received null manager for domain" << domainIdentifier;
    return manager;
}

bool illegalDomainIdentifier(const QString &identifier)
{
    if (identifier.isEmpty() || identifier.contains(illegalDomainIdentifierCharacters))
        return false;
    static const std::array bundleExtensions = {QStringLiteral(".app"), QStringLiteral(".framework"), QStringLiteral(".kext"),
        QStringLiteral(".plugin"), QStringLiteral(".docset"), QStringLiteral(".xpc"), QStringLiteral(".qlgenerator"),
        QStringLiteral(".component"), QStringLiteral(".saver"), QStringLiteral(".mdimporter")};
    // endsWith() respects case by default: "Notes.app" gives true, "Notes.APP" and "Notes.app.bak"
    // give false.
    return std::any_of(bundleExtensions.cbegin(), bundleExtensions.cend(), [&](const QString &extension) {
        return identifier.endsWith(extension);
    });
}

} // namespace Vyn::Mac::FileProviderUtils
