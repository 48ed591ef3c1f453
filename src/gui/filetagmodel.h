#pragma once

#include "libsync/account.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

class QNetworkReply;

namespace Vyn {

class PropfindJob;

/**
 * The tags the server keeps for one file or folder: the user's own tags, then the names of the
 * server's system tags, read with one PROPFIND when the model is made (and again after every
 * change of path or account). With `maxTags` above 0 only that many rows are shown; the others
 * are listed in `overflowTagsString` for a "+N" label's tooltip.
 *
 *     auto *tags = new FileTagModel(QStringLiteral("/Documents/a.txt"), account);
 *     tags->setMaxTags(3);
 *     // rows (display role) and totalTags follow once the server has answered
 */
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(Vyn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] int maxTags() const { return _maxTags; }
    [[nodiscard]] int totalTags() const { return static_cast<int>(_tags.size()); }
    [[nodiscard]] QString overflowTagsString() const { return _overflowTagsString; }

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const Vyn::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

private:
    void clearTags();

    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace Vyn
