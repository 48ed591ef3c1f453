/*
 * Fetches a file's tags from the server and offers them as a flat list of rows. Construction and
 * each change of path or account start a PROPFIND, whose answer arrives later and replaces the
 * list within a model reset. The row limit and the overflow text are both derived from that one
 * list, so they have to follow whenever it changes.
 */
#include "filetagmodel.h"

#include "libsync/davproperties.h"
#include "libsync/propfindjob.h"

#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcFileTagModel, "holvane.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    // The answer comes through the event loop, so the model is still empty when the constructor
    // returns.
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // With a limit of 3, five tags give 3 rows and two tags give 2. A limit of 0 or below means no
    // limit.
    return _maxTags > 0 ? std::min(_maxTags, totalTags()) : totalTags();
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() measures the row against rowCount(), so tags beyond the limit cannot be read
    // through data().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::DisplayRole)
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    if (maxTags < totalTags()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        // Rows only ever grow to the total here, which they already show.
        _maxTags = maxTags;
    }
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    const bool overflows = _maxTags < totalTags();
    // The text starts where the rows stop: with a limit of 3 and the tags a, b, c, d, e it is "d,
    // e". std::max() keeps a negative limit from becoming a negative start position.
    _overflowTagsString = overflows ? _tags.mid(std::max(_maxTags, 0)).join(QStringLiteral(", ")) : QString();
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

void FileTagModel::clearTags()
{
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
}

void FileTagModel::resetForNewFile()
{
    clearTags();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;

    // The model is the job's parent, so a request still under way is deleted together with it.
    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({DavProperty::tags, DavProperty::systemTags});
    // Only the answer for the file and account asked for last counts: a late answer of an
    // earlier request would show another file's tags.
    const QString path = _serverRelativePath;
    const AccountPtr account = _account;
    const auto isCurrent = [this, path, account] { return path == _serverRelativePath && account == _account; };
    connect(job, &PropfindJob::result, this, [this, job, isCurrent](const QVariantMap &result) {
        // The job is released in both handlers before the check, so that an outdated answer frees
        // its job as well.
        job->deleteLater();
        if (isCurrent())
            processFileTagRequestFinished(result);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, job, isCurrent] {
        job->deleteLater();
        if (isCurrent())
            processFileTagRequestFinishedWithError();
    });
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..." << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;

    beginResetModel();
    // Assigning drops the previous tags, and the system tags are then appended behind the user's.
    // Each system tag arrives as a map whose "tag" entry holds the name.
    _tags = result.value(DavProperty::tags.key()).toStringList();
    const QVariantList systemTags = result.value(DavProperty::systemTags.key()).toList();
    for (const QVariant &systemTag : systemTags)
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    Q_EMIT totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace Vyn
