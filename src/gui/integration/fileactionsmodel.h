#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPointer>
#include <QString>

namespace Vyn {



/**
 * The actions the server declares for a file's type, as rows of the file-actions window, and the
 * one response line that the last answered action left (a text and the link it opens).
 *
 * The list is built as soon as the account state, the local path and the file id are known, in
 * whatever order they are set. A file that a sync folder's journal knows always has the journal's
 * id; the opener's id serves files outside every sync folder. Only actions that go to a path on the account's own server with one of the methods
 * GET, POST, PUT and DELETE are listed; the file id and path sent are the client's own, never
 * the values the server wrote into the declaration.
 */
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)
public:
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct QueryItem
    {
        QString name;
        QByteArray value;
        friend bool operator==(const QueryItem &, const QueryItem &) = default;
    };
    using QueryList = QList<QueryItem>;

    struct Response
    {
        QString label;
        QString url;
    };

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    static const QString fileIdC;
    static const QString filePathC;
    static const QString fileIdUrlC;
    static const QString rowC;

    explicit FileActionsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QByteArray fileId() const { return _fileId; }
    [[nodiscard]] QString remoteItemPath() const { return _remoteItemPath; }
    [[nodiscard]] QString fileIcon() const { return _fileIcon; }
    [[nodiscard]] QString responseLabel() const { return _response.label; }
    [[nodiscard]] QString responseUrl() const { return _response.url; }
    [[nodiscard]] QMimeType mimeType() const { return _mimeType; }

    void setAccountState(AccountState *accountState);
    void setLocalPath(const QString &localPath);
    void setFileId(const QByteArray &fileId);
    void setRemoteItemPath(const QString &remoteItemPath);
    void setResponseLabel(const QString &label) { _response.label = label; }
    void setResponseUrl(const QString &url) { _response.url = url; }
    void setResponse(const Response &response);

public Q_SLOTS:
    /// Sends the action of the row to the server.
    void createRequest(int row);
    /// Turns the answer of an action request (the sender) into the response line.
    void processRequest(const QJsonDocument &json, int statusCode);

Q_SIGNALS:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

private:
    void setupFileProperties();
    void parseEndpoints();
    void clearActions();
    [[nodiscard]] QString parseIcon(const QString &icon) const;
    [[nodiscard]] QString parseUrl(const QString &url) const;
    /// The link of a "URL" answer element; empty when it may not be opened.
    [[nodiscard]] QString responseLink(const QString &url) const;

    Response _response;
    QList<FileAction> _fileActions;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    bool _fileIdFromJournal = false;
    QString _remoteItemPath;
    QString _filePath;
    QMimeType _mimeType;
    QString _fileIcon;
    QString _accountUrl;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::FileActionsModel::QueryList)
