#pragma once

#include "common/result.h"

#include <QDir>
#include <QString>

#include <memory>

namespace Vyn::Platform {
class FileProviderManager;
}

/**
 * Where the data of the File Provider domains lives: the application group container shared with
 * the extension, the folder "File Provider Domains" in it with one sub-folder per domain
 * identifier, and each domain's "Logs" folder. The extension writes these folders; the application
 * only reads, archives and deletes them.
 */
namespace Vyn::Mac::FileProviderUtils {

/// The application group container: the program's folder of the XDG state directory.
[[nodiscard]] QString applicationGroupContainer();
/// The same container, for callers that want the path only.
[[nodiscard]] QString groupContainerPath();
/// The folder "File Provider Domains" that holds each domain's support data, databases and logs;
/// it need not exist.
[[nodiscard]] QDir fileProviderDomainsSupportDirectory();
/// The support folder of one domain; for an empty identifier, the domains folder itself.
[[nodiscard]] QDir fileProviderDomainSupportDirectory(QString domainIdentifier);
/// The "Logs" folder of one domain's extension.
[[nodiscard]] QDir fileProviderDomainLogDirectory(QString domainIdentifier);

/// Whether @p identifier has the form of a domain identifier: the 36 characters of a UUID without
/// braces.
[[nodiscard]] bool isDomainIdentifier(const QString &identifier);
/// @p path resolved (links followed) when it lies strictly inside the domains folder, also
/// resolved; an error text otherwise. A path that does not exist resolves to itself when its
/// folder lies inside. The path itself must not be a link.
[[nodiscard]] Result<QString, QString> resolveInsideDomainsDirectory(const QString &path);

/// The manager of the registered domain with the identifier; null when there is none.
[[nodiscard]] std::shared_ptr<Platform::FileProviderManager> managerForDomainIdentifier(const QString &domainIdentifier);

/// Whether the identifier names a bundle that a domain must not be named after: false for an
/// empty identifier and for one with ':' or '/'; otherwise true when it ends in a bundle
/// extension (".app", ".framework", ...).
[[nodiscard]] bool illegalDomainIdentifier(const QString &identifier);

} // namespace Vyn::Mac::FileProviderUtils
