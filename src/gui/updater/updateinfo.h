#pragma once

#include <QString>

class QDomElement;

namespace Vyn {

/**
 * The update server's answer to an update check: the newest client version offered for this
 * platform and channel, as read from the update-info document (root element "quorralclient").
 */
class UpdateInfo
{
public:
    [[nodiscard]] QString version() const { return _version; }
    void setVersion(const QString &version) { _version = version; }

    [[nodiscard]] QString versionString() const { return _versionString; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }

    [[nodiscard]] QString web() const { return _web; }
    void setWeb(const QString &web) { _web = web; }

    [[nodiscard]] QString downloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }

    /// Hex SHA-256 digest of the installer behind downloadUrl ("downloadsha256"); empty when absent.
    [[nodiscard]] QString downloadSha256() const { return _downloadSha256; }
    void setDownloadSha256(const QString &digest) { _downloadSha256 = digest; }

    /// Parses the document text. @p ok, when given, tells whether the text was a valid document.
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    /// Reads the fields from the document's root element.
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

    /// The warning logged for a document that is not well-formed: message, location, the
    /// offending line with a caret under the column, then the whole text.
    static QString formatParseError(const QString &xml, const QString &message, int line, int column);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
    QString _downloadSha256;
};

} // namespace Vyn
