#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace Vyn {
class SocketApi;
namespace Platform {
class XpcExportedObject;
}
} // namespace Vyn

namespace Vyn::Mac {

class FinderSyncServiceDelegate;

/**
 * Answers the requests of the file manager's extensions, which arrive over the bridge's link: it
 * turns each into work of the socket API and the result into the link's reply. Status, menu items
 * and menu commands run on the socket API's (the main) thread; the menu texts and the handshake are
 * answered on the link's thread.
 */
class FinderSyncService : public QObject
{
    Q_OBJECT
public:
    struct FileStatus
    {
        bool found = false;
        QString status = QStringLiteral("NOP");
    };

    explicit FinderSyncService(QObject *parent = nullptr);
    ~FinderSyncService() override;

    void setSocketApi(SocketApi *socketApi);
    [[nodiscard]] SocketApi *socketApi() const;
    /// The object the bridge's endpoint exports to every extension.
    [[nodiscard]] std::shared_ptr<Platform::XpcExportedObject> delegate() const;

    /// The error domain of failed replies.
    [[nodiscard]] static QString errorDomain();

    [[nodiscard]] FileStatus getFileStatus(const QString &path) const;
    [[nodiscard]] QMap<QString, QString> getLocalizedStrings() const;
    [[nodiscard]] QList<QMap<QString, QString>> getMenuItems(const QStringList &paths) const;

private:
    std::shared_ptr<FinderSyncServiceDelegate> _delegate;
    QPointer<SocketApi> _socketApi;
};

} // namespace Vyn::Mac
