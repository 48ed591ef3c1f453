#pragma once

#include "accountstate.h"
#include "filedetails/sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <chrono>

class QJsonObject;

namespace Vyn {

class OcsShareeJob;

/**
 * The recipients that the server's sharee search offers for the text typed into the sharing
 * page's search field, one row each, followed by a row that repeats the search through the
 * server's global lookup.
 *
 * The search waits for a pause in typing (searchDelay()); a change of the text or a new search
 * cancels the request under way, so that an answer to an older text never replaces the rows of
 * a newer one. Recipients on the block list (those that already hold a share of the item) are
 * left out. Names come from the server and are plain text, to be shown as such.
 */
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    /// The pause after the last change of the text before the search is sent.
    static constexpr std::chrono::milliseconds defaultSearchDelay{500};
    /// The candidates asked for, and read, per kind of recipient.
    static constexpr int candidatesPerKind = 50;

    explicit ShareeModel(QObject *parent = nullptr);
    ~ShareeModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] bool shareItemIsFolder() const { return _shareItemIsFolder; }
    [[nodiscard]] QString searchString() const { return _searchString; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] LookupMode lookupMode() const { return _lookupMode; }
    /// A new list of variants, each holding a ShareePtr.
    [[nodiscard]] QVariantList shareeBlocklist() const;

    [[nodiscard]] std::chrono::milliseconds searchDelay() const { return _searchTimer.intervalAsDuration(); }
    void setSearchDelay(std::chrono::milliseconds delay) { _searchTimer.setInterval(delay); }

public Q_SLOTS:
    void setAccountState(Vyn::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    /// Clears the rows and searches for the new text after the search delay.
    void setSearchString(const QString &searchString);
    void setLookupMode(Vyn::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);

    /// Repeats the search at once, asking the server's global lookup too.
    void searchGlobally();
    /// Sends the search for the current text, cancelling the one under way.
    void fetch();
    /// Takes the rows from a search answer.
    void shareesFetched(const QJsonDocument &reply);
    /// Places the lookup row after @p newSharees; called inside a reset of the rows.
    void insertSearchGloballyItem(const QList<Vyn::ShareePtr> &newSharees);
    /// Removes the rows whose recipients are on the block list.
    void filterSharees();
    void slotDarkModeChanged();

Q_SIGNALS:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private:
    [[nodiscard]] static ShareePtr parseSharee(const QJsonObject &data);
    [[nodiscard]] bool isBlocked(const ShareePtr &sharee) const;
    void setFetchOngoing(bool fetchOngoing);
    /// Forgets the request under way: its answer will reach nobody.
    void cancelFetch();
    void clearRows();

    QTimer _searchTimer;
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LocalSearch;
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyPlaceholder;
    QPointer<OcsShareeJob> _job;
};

} // namespace Vyn
