#pragma once

#include <QList>
#include <QObject>

namespace Vyn::Mac {

/**
 * The application's client of the File Provider extensions: one connection per domain, over which
 * each extension is configured. Made by FileProvider::configureXPC() where File Provider is
 * available.
 */
class FileProviderXPC : public QObject
{
    Q_OBJECT
public:
    explicit FileProviderXPC(QObject *parent = nullptr);

    /// Whether the extension of the domain answers. With @p retry set, a failed check is tried once
    /// more, after a new connection when @p reconfigure is set too.
    [[nodiscard]] bool fileProviderDomainReachable(const QString &fileProviderDomainIdentifier, bool retry = true,
        bool reconfigure = true);

    /// Hands the server's list of changed file ids to the domain's extension; true when it got
    /// there.
    [[nodiscard]] bool processFileIdsChanged(const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds);

    /// Builds the active exclude patterns from the default exclude files and sends them to the
    /// extension of every connected domain.
    void setIgnoreList();
};

} // namespace Vyn::Mac
