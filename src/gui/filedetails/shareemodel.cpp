/*
 * Turns typed text into rows of share recipients. A new text empties the rows and restarts a
 * timer; when it fires, fetch() sends one job, and shareesFetched() parses the answer, drops
 * blocked recipients and swaps the rows in one reset, with the lookup row last. searchGlobally()
 * takes the same path without the delay and in global mode, which falls back to local after the
 * answer. _job points at the request whose answer still counts, and cancelFetch() cuts it off.
 */
#include "shareemodel.h"

#include "ocsshareejob.h"
#include "libsync/theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalBlocker>

#include <algorithm>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcShareeModel, "com.holvane.shareemodel", QtDebugMsg)

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _searchGloballyPlaceholder(ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch,
                                                   QStringLiteral("magnifying-glass.svg")))
{
    // This one object is reused for each answer, with its name and type rewritten. It has to be
    // colourful, or IconRole would return an empty string for it.
    _searchGloballyPlaceholder->setIsIconColourful(true);
    // Each start() restarts the countdown, so only the last change counts: with 500 ms, changes at
    // 0, 200 and 400 ms lead to one search at 900 ms.
    _searchTimer.setSingleShot(true);
    _searchTimer.setInterval(defaultSearchDelay);
    connect(&_searchTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

ShareeModel::~ShareeModel()
{
    // Nobody hears from a model that goes.
    const QSignalBlocker blocker(this);
    cancelFetch();
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children below a row. Without an account the model reports no rows, even
    // if _sharees still holds some.
    if (parent.isValid() || !_accountState)
        return 0;
    return int(_sharees.size());
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _sharees.size())
        return {};
    const ShareePtr &sharee = _sharees.at(index.row());
    if (!sharee)
        return {};

    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Holds both the name and the identifier, as in "Ann (ann1)", so that typing either can
        // match. Passing both to one arg() call keeps a "%2" inside a name from being replaced.
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        break;
    }
    qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
    return {};
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    // The base names are kept so that "display" works in QML next to the model's own roles.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(ShareeRole, "sharee");
    roles.insert(AutoCompleterStringMatchRole, "autoCompleterStringMatch");
    roles.insert(TypeRole, "type");
    roles.insert(IconRole, "icon");
    return roles;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    return shareeVariants(_shareeBlocklist);
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState)
        return;
    // Rows appear and disappear with the account state.
    beginResetModel();
    _accountState = accountState;
    endResetModel();
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (_shareItemIsFolder == shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (_searchString == searchString)
        return;
    // What comes for the old text no longer matches what is typed.
    cancelFetch();
    clearRows();
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    // An empty text starts the timer too; fetch() then returns without sending anything, and the
    // rows stay empty.
    _searchTimer.start();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (_lookupMode == lookupMode)
        return;
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    _shareeBlocklist.reserve(shareeBlocklist.size());
    for (const QVariant &entry : shareeBlocklist) {
        // Entries that hold no ShareePtr, or a null one, are dropped here; isBlocked() relies on
        // this when it dereferences the list.
        if (auto sharee = entry.value<ShareePtr>())
            _shareeBlocklist.append(sharee);
    }
    Q_EMIT shareeBlocklistChanged();
    // Applies the new list to rows already present. A recipient taken off the list comes back only
    // with the next search.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    // The mode has to be set before fetch(), which passes it on to the job.
    setLookupMode(GlobalSearch);
    cancelFetch();
    clearRows();
    fetch();
}

void ShareeModel::fetch()
{
    // A direct call overtakes a pending delayed one; without the stop the same text would be
    // searched twice.
    _searchTimer.stop();
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!account || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    // Comes before setFetchOngoing(true), because cancelling sets that flag to false.
    cancelFetch();
    setFetchOngoing(true);

    auto *job = new OcsShareeJob(account);
    _job = job;
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this](const QJsonDocument &reply) {
        // Cleared first, so that a slot which starts a new search in response to the signals below
        // does not try to abort a job that has already finished.
        _job.clear();
        shareesFetched(reply);
    });
    connect(job, &OcsJob::ocsError, this, [this](int code, const QString &message) {
        _job.clear();
        setFetchOngoing(false);
        Q_EMIT displayErrorMessage(code, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1, candidatesPerKind,
                    _lookupMode == GlobalSearch);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);
    // The answer holds recipients' names and addresses: its size only.
    qCInfo(lcShareeModel) << "Reply: " << reply.toJson(QJsonDocument::Compact).size() << "bytes";

    // A missing or mistyped key gives an empty object at each step, so a malformed answer ends as
    // zero candidates and the list shows just the lookup row.
    const QJsonObject data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const QJsonObject exact = data.value(QStringLiteral("exact")).toObject();
    static const QStringList kinds{QStringLiteral("users"),   QStringLiteral("groups"), QStringLiteral("emails"), QStringLiteral("remotes"),
                                   QStringLiteral("circles"), QStringLiteral("rooms"),  QStringLiteral("lookup")};

    QList<ShareePtr> newSharees;
    // The general matches come before the exact ones, each in the order of kinds. Two sections of
    // seven kinds with 50 candidates each allow at most 700 recipients.
    for (const QJsonObject &section : {data, exact}) {
        for (const QString &kind : kinds) {
            // One page is asked for; a server that sends more is not followed further.
            const QJsonArray candidates = section.value(kind).toArray();
            for (qsizetype i = 0; i < std::min<qsizetype>(candidates.size(), candidatesPerKind); ++i) {
                ShareePtr sharee = parseSharee(candidates.at(i).toObject());
                if (!isBlocked(sharee))
                    newSharees.append(sharee);
            }
        }
    }

    beginResetModel();
    _sharees = newSharees;
    // Changes _sharees without announcing rows, hence the reset around it. newSharees is a
    // separate list and stays free of the lookup row, so its emptiness still tells whether
    // anything was found.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();

    // Only now, since the lookup row's text depended on the mode of this search.
    setLookupMode(LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newSharees)
{
    const auto placeholder = std::find_if(_sharees.begin(), _sharees.end(), [](const ShareePtr &sharee) {
        return sharee && (sharee->type() == Sharee::LookupServerSearch || sharee->type() == Sharee::LookupServerSearchResults);
    });
    if (placeholder != _sharees.end())
        _sharees.erase(placeholder);
    _sharees.append(_searchGloballyPlaceholder);

    if (_lookupMode == GlobalSearch) {
        // The list was filtered before, so "No results found" also appears when each match was
        // blocked.
        _searchGloballyPlaceholder->setDisplayName(newSharees.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

void ShareeModel::filterSharees()
{
    for (int row = 0; row < _sharees.size();) {
        if (isBlocked(_sharees.at(row))) {
            // After a removal the next row moves into the same position, so row stays. With A and
            // B of A, B, C blocked, row 0 is removed twice, and then C is checked at row 0.
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        } else {
            ++row;
        }
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        const ShareePtr &sharee = _sharees.at(row);
        // updateIconUrl() is true only if the address really changed; recipients parsed from an
        // answer carry no icon and are passed over.
        if (sharee && sharee->updateIconUrl()) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {IconRole});
        }
    }
}

// Missing fields read as empty strings and 0, and 0 is Sharee::User. A label "Ann" with the
// additional info "Sales" becomes "Ann (Sales)".
ShareePtr ShareeModel::parseSharee(const QJsonObject &data)
{
    QString displayName = data.value(QStringLiteral("label")).toString();
    const QJsonObject value = data.value(QStringLiteral("value")).toObject();
    const QString shareWith = value.value(QStringLiteral("shareWith")).toString();
    const auto type = static_cast<Sharee::Type>(value.value(QStringLiteral("shareType")).toInt());
    const QString additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
    if (!additionalInfo.isEmpty()) {
        //: sharee (shareWithAdditionalInfo)
        displayName = tr("%1 (%2)").arg(displayName, additionalInfo);
    }
    return ShareePtr::create(shareWith, displayName, type);
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    return sharee && std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&sharee](const ShareePtr &blocked) {
               // Both parts must match: a blocked user "ann" leaves a group "ann" in the list.
               // Display names play no part.
               return blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
           });
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    if (_fetchOngoing == fetchOngoing)
        return;
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareeModel::cancelFetch()
{
    if (!_job)
        return;
    OcsShareeJob *job = _job;
    _job.clear();
    // Has to precede abort(), which can make the job report its error before it returns; still
    // connected, that would surface as displayErrorMessage() for a search given up on purpose.
    disconnect(job, nullptr, this, nullptr);
    // The job still ends (with an error nobody hears) and deletes itself.
    if (QNetworkReply *reply = job->reply())
        reply->abort();
    setFetchOngoing(false);
}

void ShareeModel::clearRows()
{
    // The lookup row goes as well and returns with the next answer.
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

} // namespace Vyn
