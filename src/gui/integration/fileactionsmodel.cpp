/*
 * Turns the actions a server declares for a file type into list rows, sends a chosen row as a
 * request and reduces the answer to one text and link. The setters lead into
 * setupFileProperties(), which derives the type, the icon, the path to send and, inside a sync
 * folder, the file id. parseEndpoints() builds the rows from those values, so it has to run after
 * it. createRequest() tags its job with the row number, and processRequest() reads that tag from
 * the sender to find the action again. Problems met while building the list or running an action
 * go out through the same response line as successful answers.
 */
#include "integration/fileactionsmodel.h"

#include "accountstate.h"
#include "activity/activitydata.h"
#include "folder.h"
#include "folderman.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace Vyn {

namespace {
// Info is the lowest level enabled by default, so the qCDebug() lines below stay silent until a
// logging rule turns them on.
Q_LOGGING_CATEGORY(lcFileActions, "holvane.gui.fileactions", QtInfoMsg)

bool fileActionHasControlCharacter(const QString &text)
{
    // Covers line feed, carriage return, tab and NUL among others; an empty text has none and
    // gives false.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// An action's endpoint is a path on the account's own server: no scheme, no host ("//"), no
// backslash (read as "/" by some parsers) and nothing that could split the request line.
bool isServerRelativeActionUrl(const QString &url)
{
    // The "//" test can't be left to QUrl: "//host/x" has no scheme, so isRelative() would accept
    // it although it names another host.
    if (url.isEmpty() || fileActionHasControlCharacter(url) || url.contains(QLatin1Char('\\')) || url.startsWith(QLatin1String("//")))
        return false;
    return QUrl(url, QUrl::StrictMode).isRelative();
}

bool isAllowedActionMethod(const QString &method)
{
    // The comparison ignores case and surrounding spaces, so " post " counts as POST, while an
    // empty or unlisted method such as PATCH is refused.
    static const QStringList methods{QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("DELETE")};
    return methods.contains(method.trimmed().toUpper());
}
} // namespace

// The first two are the parameter names parseEndpoints() fills in, the third is the placeholder
// replaced inside an action's url, and the last names the dynamic property that carries the row on
// a job.
const QString FileActionsModel::fileIdC = QStringLiteral("fileId");
const QString FileActionsModel::filePathC = QStringLiteral("filePath");
const QString FileActionsModel::fileIdUrlC = QStringLiteral("{fileId}");
const QString FileActionsModel::rowC = QStringLiteral("row");

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _fileActions.size())
        return {};
    const FileAction &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    case FileActionResponseLabelRole:
        // The response belongs to the model and not to a row, so every row returns the same label
        // and url.
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    // Starts from the base class's names so that the standard roles stay reachable beside the
    // added ones.
    auto roles = QAbstractListModel::roleNames();
    roles.insert(FileActionIconRole, "actionIcon");
    roles.insert(FileActionNameRole, "name");
    roles.insert(FileActionUrlRole, "url");
    roles.insert(FileActionMethodRole, "method");
    roles.insert(FileActionParamsRole, "params");
    roles.insert(FileActionResponseLabelRole, "responseLabel");
    roles.insert(FileActionResponseUrlRole, "responseUrl");
    return roles;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    // Null is ignored, so this setter can't detach an account; the QPointer turns null by itself
    // once the AccountState is destroyed, which is why the methods below test it again.
    if (!accountState || accountState == _accountState)
        return;
    _accountState = accountState;
    // Kept as the prefix of icon and response links. It must be set before setupFileProperties(),
    // which builds the file icon's address from it.
    _accountUrl = accountState->account()->url().toString();
    Q_EMIT accountStateChanged();
    if (!_localPath.isEmpty()) {
        setupFileProperties();
        // the file-type icon lives on the account's server
        Q_EMIT fileChanged();
    }
    // Tested only now because setupFileProperties() may just have found the id in the journal.
    if (!_fileId.isEmpty() && !_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
        parseEndpoints();
    }
}

// Switches to another file. An id given by the opener survives the switch, since the opener may
// have set it before the path; an id from the journal is dropped and looked up again.
void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath)
        return;
    // An id read from the journal belongs to the previous file, and so do the actions built with it.
    const bool droppedJournalId = _fileIdFromJournal;
    if (droppedJournalId) {
        _fileId.clear();
        _fileIdFromJournal = false;
    }
    _localPath = localPath;
    setupFileProperties();
    // No new id was found, so the rows still hold the former file's id in their urls and
    // parameters and must not remain selectable.
    if (droppedJournalId && _fileId.isEmpty())
        clearActions();
    // With neither an old nor a new id nothing is parsed, so no "file ID is empty" response
    // appears while the opener is still setting the properties. After a dropped id the call is
    // made even without a new one, so that the response line explains the empty list.
    if (!_fileId.isEmpty() || droppedJournalId)
        parseEndpoints();
    Q_EMIT fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    if (_fileIdFromJournal) {
        // The sync folder's journal knows the file: its id is the file's own, whichever came first.
        qCDebug(lcFileActions) << "Keeping the file id of the journal over" << fileId;
        return;
    }
    _fileId = fileId;
    _fileIdFromJournal = false;
    // Before the account and the path are there, parseEndpoints() could only report an error; the
    // setter that comes last triggers it instead.
    if (_accountState && !_localPath.isEmpty())
        parseEndpoints();
    Q_EMIT fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath)
        return;
    // Serves only as the fallback link in processRequest(), so the rows need no rebuild.
    _remoteItemPath = remoteItemPath;
    Q_EMIT fileChanged();
}

void FileActionsModel::setResponse(const Response &response)
{
    _response = response;
    Q_EMIT responseChanged();
}

// Derives everything that depends on the local path. It may replace _fileId, so callers have to
// look at the id after this call, not before.
void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    // Outside every sync folder the full local path is what a "filePath" parameter sends, and the
    // type is judged by the name alone, without reading the file.
    _filePath = _localPath;
    auto matchMode = QMimeDatabase::MatchExtension;
    if (Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        // The extra one skips the separator: with the folder "/data/Sync" (10 characters),
        // "/data/Sync/docs/a.txt" is cut at 11 and gives "docs/a.txt".
        _filePath = _localPath.mid(folder->cleanPath().length() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(_filePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        // A record without an id leaves the opener's id, if there is one, in place.
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
            _fileIdFromJournal = true;
        }
        // A placeholder's content is no content: its name alone tells its type.
        matchMode = isVirtualFileType(record._type) ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault;
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = _accountUrl + Activity::relativeServerFileTypeIconPath(_mimeType);
}

void FileActionsModel::clearActions()
{
    // The views must hear of the reset before the rows go, so the change has to stay between the
    // begin and end calls.
    beginResetModel();
    _fileActions.clear();
    endResetModel();
    Q_EMIT fileActionModelChanged();
}

// Rebuilds the rows from the account's capabilities, the file type and the id. The checks run from
// the account to the file, and the first one that fails ends the call, so the response line names
// the most basic obstacle.
void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        clearActions();
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse({tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl});
        clearActions();
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse({tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl});
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid";
        setResponse({tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl});
        clearActions();
        return;
    }
    const QList<QVariantMap> declared = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (declared.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities";
        setResponse({tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                         .arg(_mimeType.filterString()),
            _accountUrl});
        clearActions();
        return;
    }

    // Collected in a local list first, so that the model reset below encloses nothing but the
    // swap.
    QList<FileAction> actions;
    for (const QVariantMap &declaration : declared) {
        FileAction action;
        action.name = declaration.value(QStringLiteral("name")).toString();
        action.method = declaration.value(QStringLiteral("method")).toString();
        action.url = parseUrl(declaration.value(QStringLiteral("url")).toString());
        // Tested after the placeholder has been filled in, so the url checked is the one that will
        // be requested. A refused declaration costs only its own row; the others are still listed.
        if (!isServerRelativeActionUrl(action.url) || !isAllowedActionMethod(action.method)) {
            qCWarning(lcFileActions) << "Skipping the file action" << action.name
                                     << "whose endpoint is not a path on the account's server or whose method is not allowed";
            continue;
        }
        action.icon = parseIcon(declaration.value(QStringLiteral("icon")).toString());
        // The server names the parameters; their values are always the client's own.
        const QVariantMap params = declaration.value(QStringLiteral("params")).toMap();
        // Only the keys are taken from the declaration. For {"fileId": "7", "mode": "x"} the
        // action gets one parameter, fileId with the value of _fileId: "mode" matches neither
        // known name, its value stays empty and it is dropped.
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            QByteArray value;
            if (it.key() == fileIdC)
                value = _fileId;
            else if (it.key() == filePathC)
                value = _filePath.toUtf8();
            if (!value.isEmpty())
                action.params.append({it.key(), value});
        }
        actions.append(action);
    }

    beginResetModel();
    _fileActions = actions;
    endResetModel();
    Q_EMIT fileActionModelChanged();
    qCDebug(lcFileActions) << "File" << _localPath << "has" << _fileActions.size() << "actions available.";
}

QString FileActionsModel::parseIcon(const QString &icon) const
{
    if (icon.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/");
    // The icon is appended to the account's url as it stands, so the server is expected to declare
    // it as a path there.
    return QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
}

QString FileActionsModel::parseUrl(const QString &url) const
{
    // encoded, so that an id never adds path segments or a query
    QString parsed = url;
    // An id "a/b?c" goes in as "a%2Fb%3Fc". A url without the placeholder comes back unchanged.
    return parsed.replace(fileIdUrlC, QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(_fileId))));
}

// Sends the row's action; the answer arrives later in processRequest(). A row outside the list is
// ignored.
void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    if (row < 0 || row >= _fileActions.size())
        return;
    const FileAction &action = _fileActions.at(row);
    auto *job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    // encoded here and decoded by the job: a "%" or "&" in a file path stays what it is
    for (const QueryItem &item : action.params)
        query.addQueryItem(item.name, QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(item.value))));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::stringToVerb(action.method));
    // The answer carries no hint of which action it belongs to, so the row travels with the job as
    // a dynamic property.
    job->setProperty(rowC.toLatin1().constData(), row);
    job->start();
}

// Decides what a link in an answer may become. "//host/x" is refused first, because it has no
// scheme and would otherwise pass as a server path.
QString FileActionsModel::responseLink(const QString &url) const
{
    if (fileActionHasControlCharacter(url) || url.startsWith(QLatin1String("//")))
        return {};
    // a server path ("/apps/...") is on the account's server
    if (QUrl(url).isRelative())
        return _accountUrl + url;
    // opened by the desktop: a web page, never a local file or another program's scheme
    const QUrl link = QUrl::fromUserInput(url);
    if (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http"))
        return {};
    return link.toString();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const QObject *job = sender();
    // Without a sender, as in a direct call, the row is -1 and the answer is dropped.
    const int row = job ? job->property(rowC.toLatin1().constData()).toInt() : -1;
    if (row < 0 || row >= _fileActions.size())
        return;
    const QString actionName = _fileActions.at(row).name;
    const QString errorText =
        tr("%1 did not succeed, please try again later. If you need help, contact your server administrator.", "file action error message")
            .arg(actionName);

    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({errorText, _accountUrl});
        return;
    }

    // The "root" object is looked for at the top level first and then under "ocs" and "data", so
    // both answer shapes are understood.
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    QJsonObject root = json.object().value(QLatin1String("root")).toObject();
    if (root.isEmpty())
        root = data.value(QLatin1String("root")).toObject();

    const QString tooltip = data.value(QLatin1String("tooltip")).toString();
    const QString successText = tooltip.isEmpty() ? tr("%1 done.", "file action success message").arg(actionName) : tooltip;

    // Where the response leads when the answer brings no usable link: the remote path of the sync
    // folder, or the item's own remote path for a file outside every sync folder.
    QString defaultLink;
    if (const Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        defaultLink = _accountUrl + folder->remotePath();
    } else if (!_remoteItemPath.isEmpty()) {
        defaultLink = _accountUrl + _remoteItemPath;
    } else {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }

    const QJsonArray rows = root.value(QLatin1String("rows")).toArray();
    for (const QJsonValue &resultRow : rows) {
        const QJsonArray children = resultRow.toObject().value(QLatin1String("children")).toArray();
        for (const QJsonValue &childValue : children) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(QLatin1String("element")).toString();
            const QString text = child.value(QLatin1String("text")).toString();
            const QString url = child.value(QLatin1String("url")).toString();
            // An element needs all three values to be shown; an incomplete one is passed over
            // without a warning.
            if (element.isEmpty() || text.isEmpty() || url.isEmpty())
                continue;
            if (element != QLatin1String("URL")) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for" << _localPath;
                continue;
            }
            const QString link = responseLink(url);
            if (link.isEmpty()) {
                qCWarning(lcFileActions) << "Skipping a file action response link that may not be opened, for" << _localPath;
                continue;
            }
            // The response line holds a single link, so the first usable element wins and the rest
            // are not read.
            setResponse({text, link});
            return;
        }
    }
    // Reached when no element gave a usable link: the server's tooltip or a generic "done" text
    // then stands with the fallback link.
    setResponse({successText, defaultLink});
}

} // namespace Vyn
