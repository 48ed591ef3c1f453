/*
 * Runs the unified search of one account and presents the results as a flat list grouped by
 * provider. A new term clears the old state and starts a timer; when it fires, the provider list
 * is fetched if it is not known yet, and then one request per provider is sent. Each reply is
 * parsed into rows and inserted at its provider's place, with an extra row at the end of the group
 * when more pages exist. Clicking that row requests the next page, which goes into the same group.
 * Rows must stay sorted by provider order and name, because the insert position is searched on
 * that basis.
 */
#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "libsync/account.h"
#include "libsync/jsonapijob.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "holvane.gui.unifiedsearch", QtInfoMsg)

const QString unifiedSearchWhiteIconPrefix = QStringLiteral(":/client/theme/white/");
const QString unifiedSearchBlackIconPrefix = QStringLiteral(":/client/theme/black/");

// Dark mode takes the white icons and light mode the black ones.
QString unifiedSearchIconPrefix(bool dark)
{
    return dark ? unifiedSearchWhiteIconPrefix : unifiedSearchBlackIconPrefix;
}

// A server path ("/core/preview?x=1") as a URL on the server, keeping the server's scheme and
// host and replacing its path.
QString unifiedSearchServerPathUrl(const QString &path, const QUrl &serverUrl, Qt::SplitBehavior split)
{
    const QStringList parts = path.contains(QLatin1Char('?')) ? path.split(QLatin1Char('?'), split) : QStringList{path};
    QUrl url = serverUrl;
    url.setPath(parts.value(0), QUrl::DecodedMode);
    QString text = url.toString();
    // The query is added as text after the URL has been written out, so its existing
    // percent-encoding stays untouched. "/core/preview?x=1" becomes the server's scheme and host
    // followed by exactly that text.
    if (parts.size() >= 2)
        text += QLatin1Char('?') + parts.at(1);
    return text;
}

bool unifiedSearchStartsWithSlash(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}

// A server icon class ("icon-folder") or category as one of the built-in theme icons.
QString unifiedSearchThemeIcon(const QString &fallbackIcon, bool dark)
{
    // "icon-folder" in dark mode is tried as ":/client/theme/white/folder.svg", then as
    // ":/client/theme/folder.svg". Only if neither resource exists are the category words
    // compared, and change.svg is the last resort.
    const QString prefix = unifiedSearchIconPrefix(dark);
    if (!fallbackIcon.startsWith(QLatin1String("icon-")))
        return prefix + QStringLiteral("change.svg");

    const QStringList parts = fallbackIcon.split(QLatin1Char('-'));
    // Only the part after the first "-" names the file: "icon-calendar-dark" looks for
    // calendar.svg.
    if (parts.size() >= 2) {
        const QString themed = prefix + parts.at(1) + QStringLiteral(".svg");
        if (QFileInfo::exists(themed))
            return themed;
        const QString plain = QStringLiteral(":/client/theme/") + parts.at(1) + QStringLiteral(".svg");
        if (QFileInfo::exists(plain))
            return plain;
    }
    static const std::pair<QStringList, QString> categories[] = {
        {{QStringLiteral("message"), QStringLiteral("murmel")}, QStringLiteral("wizard-murmel.svg")},
        {{QStringLiteral("folder")}, QStringLiteral("folder.svg")},
        {{QStringLiteral("brabo")}, QStringLiteral("brabo.svg")},
        {{QStringLiteral("contacts")}, QStringLiteral("wizard-groupware.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
    };
    for (const auto &[words, file] : categories) {
        for (const QString &word : words) {
            if (fallbackIcon.contains(word, Qt::CaseInsensitive))
                return prefix + file;
        }
    }
    return prefix + QStringLiteral("change.svg");
}

/// The icon sources of a result: its thumbnail and its fallback icon as URLs or theme icons,
/// joined by ";", and whether the first of them is a thumbnail.
std::pair<QString, bool> iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &fallbackIcon,
                                                           const QUrl &serverUrl, bool dark)
{
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty())
        return {QString(), false};
    // Without a server URL, server paths cannot be completed, so both texts are passed on as they
    // came.
    if (serverUrl.isEmpty())
        return {thumbnailUrl + QLatin1Char(';') + fallbackIcon, false};

    QString thumbnail = thumbnailUrl;
    if (unifiedSearchStartsWithSlash(thumbnailUrl))
        thumbnail = unifiedSearchServerPathUrl(thumbnailUrl, serverUrl, Qt::SkipEmptyParts);

    QString fallback = fallbackIcon;
    if (unifiedSearchStartsWithSlash(fallbackIcon)) {
        fallback = unifiedSearchServerPathUrl(fallbackIcon, serverUrl, Qt::KeepEmptyParts);
    } else if (!fallbackIcon.isEmpty()) {
        // A class name such as "icon-folder" also parses as a valid, relative URL. Only the
        // missing scheme tells it from a full address, which is kept unchanged.
        const QUrl asUrl(fallbackIcon, QUrl::TolerantMode);
        if (!asUrl.isValid() || asUrl.scheme().isEmpty())
            fallback = unifiedSearchThemeIcon(fallbackIcon, dark);
    }

    // A single source is returned without the ";" separator, so that a reader splitting the text
    // gets no empty entry. With both present the thumbnail comes first, which is what the flag in
    // the pair tells.
    if (!thumbnail.isEmpty() && fallback.isEmpty())
        return {thumbnail, true};
    if (thumbnail.isEmpty() && !fallback.isEmpty())
        return {fallback, false};
    return {thumbnail + QLatin1Char(';') + fallback, true};
}

/// The picture shown for a result of this provider while it has no icon of its own.
QString providerPlaceholderIcon(const QString &providerId, bool dark)
{
    // The words are matched anywhere in the id, ignoring case, and the first hit wins. An id
    // containing both "file" and "comment" therefore gets edit.svg, and reordering the rows can
    // change icons.
    static const std::pair<QStringList, QString> placeholders[] = {
        {{QStringLiteral("message"), QStringLiteral("murmel")}, QStringLiteral("wizard-murmel.svg")},
        {{QStringLiteral("file")}, QStringLiteral("edit.svg")},
        {{QStringLiteral("brabo")}, QStringLiteral("brabo.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
        {{QStringLiteral("comment")}, QStringLiteral("comment.svg")},
    };
    for (const auto &[words, file] : placeholders) {
        for (const QString &word : words) {
            if (providerId.contains(word, Qt::CaseInsensitive))
                return unifiedSearchIconPrefix(dark) + file;
        }
    }
    return unifiedSearchIconPrefix(dark) + QStringLiteral("change.svg");
}

} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    // searchState() is computed on demand from several values and the rows. Each change signal
    // listed here, and the row signals below, must therefore be forwarded, or a view bound to the
    // state would keep showing an old one. A new input to searchState() needs its signal added
    // here.
    for (auto signal : {&UnifiedSearchResultsListModel::isSearchInProgressChanged,
             &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged,
             &UnifiedSearchResultsListModel::searchTermChanged, &UnifiedSearchResultsListModel::errorStringChanged,
             &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged}) {
        connect(this, signal, this, &UnifiedSearchResultsListModel::searchStateChanged);
    }
    connect(this, &QAbstractItemModel::rowsInserted, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &UnifiedSearchResultsListModel::searchStateChanged);
    // canEditSearch() depends on the connection and on a running page request, so both changes are
    // forwarded.
    connect(this, &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged, this,
        &UnifiedSearchResultsListModel::canEditSearchChanged);
    if (accountState)
        connect(accountState, &AccountState::isConnectedChanged, this, &UnifiedSearchResultsListModel::canEditSearchChanged);
    _unifiedSearchTextEditingFinishedTimer.setSingleShot(true);
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    if (parent.isValid())
        return 0;
    return static_cast<int>(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() also rejects rows outside the list and indexes of another model, which is what
    // allows the unguarded at() below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return result._providerName;
    case ProviderIdRole:
        return result._providerId;
    // Placeholders are worked out from the provider id at each call rather than stored in the row.
    case DarkImagePlaceholderRole:
        return providerPlaceholderIcon(result._providerId, true);
    case LightImagePlaceholderRole:
        return providerPlaceholderIcon(result._providerId, false);
    case DarkIconsRole:
        return result._darkIcons;
    case LightIconsRole:
        return result._lightIcons;
    case DarkIconsIsThumbnailRole:
        return result._darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return result._lightIconsIsThumbnail;
    case TitleRole:
        return result._title;
    case SublineRole:
        return result._subline;
    case ResourceUrlRole:
        return result._resourceUrl;
    case RoundedRole:
        return result._isRounded;
    case TypeRole:
        return static_cast<int>(result._type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(result._type);
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // Starts from the inherited names so that the standard roles remain available. The strings are
    // what view delegates bind to, so renaming one breaks the delegates that use it.
    auto roles = QAbstractListModel::roleNames();
    roles.insert({
        {ProviderNameRole, "providerName"},
        {ProviderIdRole, "providerId"},
        {DarkImagePlaceholderRole, "darkImagePlaceholder"},
        {LightImagePlaceholderRole, "lightImagePlaceholder"},
        {DarkIconsRole, "darkIcons"},
        {LightIconsRole, "lightIcons"},
        {DarkIconsIsThumbnailRole, "darkIconsIsThumbnail"},
        {LightIconsIsThumbnailRole, "lightIconsIsThumbnail"},
        {TitleRole, "resultTitle"},
        {SublineRole, "subline"},
        {ResourceUrlRole, "resourceUrlRole"},
        {RoundedRole, "isRounded"},
        {TypeRole, "type"},
        {TypeAsStringRole, "typeAsString"},
    });
    return roles;
}

bool UnifiedSearchResultsListModel::canEditSearch() const
{
    return isAccountConnected() && !isFetchMoreInProgress();
}

AccountState *UnifiedSearchResultsListModel::accountState() const
{
    return _accountState;
}

bool UnifiedSearchResultsListModel::isAccountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// The order of the tests is the precedence. Existing rows win even if another provider failed, and
// an error is shown only when no request is running that could still bring rows. An empty term
// gives the placeholder, and "nothing found" is what remains after all other cases.
UnifiedSearchResultsListModel::SearchState UnifiedSearchResultsListModel::searchState() const
{
    if (!_results.isEmpty())
        return SearchState::Results;
    if (!_errorString.isEmpty())
        return isSearchInProgress() || isFetchMoreInProgress() ? SearchState::None : SearchState::SearchError;
    if (_searchTerm.isEmpty())
        return SearchState::Placeholder;
    if (isSearchInProgress() || _waitingForSearchTermEditEnd)
        return SearchState::Skeleton;
    return SearchState::NothingFound;
}

bool UnifiedSearchResultsListModel::hasAccount() const
{
    return _accountState && _accountState->account();
}

// Resets everything that belongs to the old term before the new one is searched: error text,
// running requests, page request, timer and rows. Setting the same term again does nothing, so it
// neither restarts the timer nor clears the results. An empty term ends here with an empty list
// and no timer.
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    Q_EMIT searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        Q_EMIT errorStringChanged();
    }

    // Must happen before the rows are cleared for good: a late reply to the old term would
    // otherwise add its rows under the new one.
    disconnectAndClearSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();

    // Connected anew for each term; without this disconnect the connections would pile up and one
    // timeout would run the slot several times.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }

    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(_searchTermEditInterval);
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        // Each further change of the term restarts the interval, so a quickly typed word causes
        // one search and not one per letter.
        _unifiedSearchTextEditingFinishedTimer.start();
        _waitingForSearchTermEditEnd = true;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }

    // An already empty list is not reset, which spares the views a needless rebuild.
    if (!_results.isEmpty()) {
        beginResetModel();
        _results.clear();
        endResetModel();
    }
}

// Skips the rest of the waiting time. When no edit is pending it does nothing, so repeated calls
// do not repeat the search.
void UnifiedSearchResultsListModel::finishSearchTermEditNow()
{
    if (!_unifiedSearchTextEditingFinishedTimer.isActive())
        return;
    _unifiedSearchTextEditingFinishedTimer.stop();
    slotSearchTermEditingFinished();
}

// Reached from the timer or directly from finishSearchTermEditNow(). The provider list is fetched
// only while none is known; later terms go straight to startSearch().
void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    Q_EMIT waitingForSearchTermEditEndChanged();
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    if (!hasAccount()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }

    if (!_providers.isEmpty()) {
        startSearch();
        return;
    }

    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/search/providers"));
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // The job is needed for its error text. sender() is null when the slot is called directly and
    // not through a signal.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }

    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }

    const QVariantList providerList = json.object()
                                          .value(QStringLiteral("ocs"))
                                          .toObject()
                                          .value(QStringLiteral("data"))
                                          .toVariant()
                                          .toList();
    // The providers are expected as an array under "ocs" and "data". Any other shape gives an
    // empty list; then no search starts, and the next term asks for the providers again.
    for (const QVariant &entry : providerList) {
        const QVariantMap map = entry.toMap();
        UnifiedSearchProvider provider;
        provider._id = map.value(QStringLiteral("id")).toString();
        provider._name = map.value(QStringLiteral("name")).toString();
        // The conversation the user is in is searched by the chat itself, not here.
        if (provider._name.isEmpty() || provider._id == QLatin1String("murmel-message-current"))
            continue;
        // A missing order reads as 0, which sorts the provider ahead of those with a positive
        // order.
        provider._order = map.value(QStringLiteral("order")).toInt();
        _providers.insert(provider._id, provider);
    }

    if (!_providers.isEmpty())
        startSearch();
}

void UnifiedSearchResultsListModel::startSearch()
{
    disconnectAndClearSearchJobs();
    if (!hasAccount())
        return;
    if (!_results.isEmpty()) {
        beginResetModel();
        _results.clear();
        endResetModel();
    }
    const QStringList ids = _providers.keys();
    // -1 stands for the first page: it adds no cursor to the request and does not mark the reply
    // as a continuation.
    for (const QString &id : ids)
        startSearchForProvider(id, -1);
}

// Sends one page request. The properties set on the job travel with it to
// slotSearchForProviderFinished(), which learns from them whose reply it has and whether the rows
// continue an existing group.
void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, qint32 cursor)
{
    if (!hasAccount())
        return;

    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(providerId));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), _searchTerm);
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);

    // The state is read before and after the insertion, so that with several providers only the
    // first request announces that a search is running.
    const bool wasSearchInProgress = isSearchInProgress();
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearchInProgress && isSearchInProgress())
        Q_EMIT isSearchInProgressChanged();
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }

    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty())
        return;

    // The bookkeeping comes before the status check, so that a failed provider also counts as
    // answered. With three providers the signal is sent once, after the third reply, whatever the
    // results were.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty())
            Q_EMIT isSearchInProgressChanged();
    }

    // Ends the page request even if it failed; otherwise the search field would stay locked and no
    // further page could be asked for.
    if (!_currentFetchMoreInProgressProviderId.isEmpty() && providerId == _currentFetchMoreInProgressProviderId)
        clearCurrentFetchMoreInProgressProviderId();

    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }

    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    if (!data.isEmpty())
        parseResultsForProvider(data, providerId, job->property("appendResults").toBool());
}

// Updates the provider's paging state first and then hands over the rows. That order matters,
// because both append methods read _isPaginated and the first one also reads _cursor to decide on
// the row that loads more.
void UnifiedSearchResultsListModel::parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    const auto cursor = data.value(QStringLiteral("cursor")).toInt();
    const QVariantList entries = data.value(QStringLiteral("entries")).toVariant().toList();

    // The subscript creates an empty entry for an unknown id. For a further page that entry is
    // removed again, so no nameless provider stays behind.
    auto &provider = _providers[providerId];
    if (fetchedMore && provider._id.isEmpty()) {
        _providers.remove(providerId);
        return;
    }

    // An empty page means there is nothing more to load, so the row that offered it goes too.
    if (entries.isEmpty()) {
        provider._isPaginated = false;
        if (fetchedMore)
            removeFetchMoreTrigger(providerId);
        return;
    }

    provider._isPaginated = data.value(QStringLiteral("isPaginated")).toBool();
    provider._cursor = cursor;
    // The first page's cursor serves as the page size. With a cursor of 5, a later page of 5
    // entries keeps paging on and one of 3 ends it. The value is set once and then kept for later
    // terms.
    if (provider._pageSize == -1)
        provider._pageSize = cursor;

    // A page shorter than the first one was the last.
    if (entries.size() < 5 || (provider._pageSize != -1 && entries.size() < provider._pageSize))
        provider._isPaginated = false;

    const QList<UnifiedSearchResult> newEntries = readResults(entries, provider, hasAccount() ? _accountState->account()->url() : QUrl());
    if (fetchedMore)
        appendResultsToProvider(newEntries, provider);
    else
        appendResults(newEntries, provider);
}

// Inserts a provider's first page as one block, so that groups stay in order although replies
// arrive in any sequence.
void UnifiedSearchResultsListModel::appendResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    // The extra row carries the provider's name and order like the results do, so later insertions
    // treat it as part of the group and never split it off.
    if (provider._cursor > 0 && provider._isPaginated) {
        UnifiedSearchResult trigger;
        trigger._providerId = provider._id;
        trigger._providerName = provider._name;
        trigger._order = provider._order;
        trigger._type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty())
        return;

    if (_results.isEmpty()) {
        beginInsertRows({}, 0, static_cast<int>(results.size()) - 1);
        _results = std::move(results);
        endInsertRows();
        return;
    }

    // Finds the first row that sorts after this provider, by order and then by name. With rows of
    // order 1, 1, 5, 5 and a provider of order 3, the position is 2, and three new rows become 2
    // to 4. If no row sorts later, the block goes to the end.
    const auto before = std::find_if(_results.cbegin(), _results.cend(), [&provider](const UnifiedSearchResult &row) {
        return row._order > provider._order || (row._order == provider._order && row._providerName > provider._name);
    });
    const auto first = static_cast<int>(std::distance(_results.cbegin(), before));
    beginInsertRows({}, first, first + static_cast<int>(results.size()) - 1);
    for (qsizetype i = 0; i < results.size(); ++i)
        _results.insert(first + i, results.at(i));
    endInsertRows();
}

// Adds a further page behind the provider's last result and therefore before its load-more row,
// which moves down and stays last. If the provider has no result in the list, the page is dropped.
void UnifiedSearchResultsListModel::appendResultsToProvider(const QList<UnifiedSearchResult> &results,
                                                            const UnifiedSearchProvider &provider)
{
    if (results.isEmpty())
        return;

    const auto last = std::find_if(_results.crbegin(), _results.crend(), [&provider](const UnifiedSearchResult &row) {
        return row._providerId == provider._id && row._type == UnifiedSearchResult::Default;
    });
    if (last == _results.crend())
        return;
    // For a reverse iterator at row k the distance to crend() is k + 1, the row after it. With the
    // last result at row 4 and the load-more row at 5, new rows start at 5.
    const auto first = static_cast<int>(std::distance(last, _results.crend()));
    beginInsertRows({}, first, first + static_cast<int>(results.size()) - 1);
    for (qsizetype i = 0; i < results.size(); ++i)
        _results.insert(first + i, results.at(i));
    endInsertRows();

    // The row is removed only after the insertion, once the last page is in place.
    if (!provider._isPaginated)
        removeFetchMoreTrigger(provider._id);
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    const auto trigger = std::find_if(_results.crbegin(), _results.crend(), [&providerId](const UnifiedSearchResult &row) {
        return row._providerId == providerId && row._type == UnifiedSearchResult::FetchMoreTrigger;
    });
    if (trigger == _results.crend())
        return;
    // The distance is the row number plus one, hence the subtraction: a match at row 7 has
    // distance 8.
    const auto row = static_cast<int>(std::distance(trigger, _results.crend())) - 1;
    beginRemoveRows({}, row, row);
    _results.removeAt(row);
    endRemoveRows();
}

// The jobs are not aborted; they run on, but their replies no longer reach this model. A request
// for a further page is registered in the same container and is dropped as well.
void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    for (const auto &connection : std::as_const(_searchJobConnections)) {
        if (connection)
            disconnect(connection);
    }
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.clear();
        Q_EMIT isSearchInProgressChanged();
    }
}

// The check for an empty id avoids a signal without a change, which would also announce
// canEditSearch and searchState.
void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    // Errors are collected line by line, since several providers can fail for one term;
    // setSearchTerm() empties the text.
    _errorString += line + QLatin1Char('\n');
    Q_EMIT errorStringChanged();
}

// One page at a time: a click is ignored while any search or page request runs. It is also ignored
// for an unknown provider or one without further pages, so a click on an outdated row has no
// effect.
void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    if (isSearchInProgress() || isFetchMoreInProgress())
        return;
    const auto it = _providers.constFind(providerId);
    if (it == _providers.cend() || it->_id != providerId || !it->_isPaginated)
        return;
    // Set before the request starts, so the row can show its progress and the search field is
    // locked until the reply clears it.
    _currentFetchMoreInProgressProviderId = providerId;
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    startSearchForProvider(providerId, it->_cursor);
}

// Turns the entries of one reply into rows and leaves out entries that are empty or no objects.
// The result can therefore be shorter than the page, which is why paging is decided from the
// number of raw entries.
QList<UnifiedSearchResult> UnifiedSearchResultsListModel::readResults(const QVariantList &entries, const UnifiedSearchProvider &provider,
                                                                      const QUrl &accountUrl)
{
    QList<UnifiedSearchResult> results;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        if (map.isEmpty())
            continue;
        UnifiedSearchResult result;
        result._providerId = provider._id;
        result._providerName = provider._name;
        result._order = provider._order;
        result._isRounded = map.value(QStringLiteral("rounded")).toBool();
        result._title = map.value(QStringLiteral("title")).toString();
        result._subline = map.value(QStringLiteral("subline")).toString();
        result._resourceUrl = openableResourceUrl(map.value(QStringLiteral("resourceUrl")).toUrl(), accountUrl);
        const QString thumbnail = map.value(QStringLiteral("thumbnailUrl")).toString();
        const QString icon = map.value(QStringLiteral("icon")).toString();
        // Both variants are built at once, so a row can serve either theme without a new search.
        const auto dark = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, accountUrl, true);
        const auto light = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, accountUrl, false);
        result._darkIcons = dark.first;
        result._darkIconsIsThumbnail = dark.second;
        result._lightIcons = light.first;
        result._lightIconsIsThumbnail = light.second;
        result._type = UnifiedSearchResult::Default;
        results.append(result);
    }
    return results;
}

QUrl UnifiedSearchResultsListModel::openableResourceUrl(const QUrl &url, const QUrl &accountUrl)
{
    // A URL with a scheme is complete already. A relative one takes the account's scheme and host,
    // and its own text replaces the account URL's path.
    if (!url.isRelative())
        return url;
    QUrl result = accountUrl;
    result.setPath(url.toString(), QUrl::DecodedMode);
    return result;
}

// Opens a file result locally if a copy exists and otherwise opens the address in the browser.
// Other results, and file results without both "dir" and "scrollto", go to the browser directly.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString scrollTo = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !scrollTo.isEmpty()) {
        if (!hasAccount())
            return;
        const AccountPtr account = _accountState->account();
        // path() cuts off the last part: "dir=/Photos" and "scrollto=a.jpg" give "/Photos/a.jpg"
        // and then "/Photos". What is looked up and opened is thus the folder that holds the file.
        const QString relativeFolder = QFileInfo(dir + QLatin1Char('/') + scrollTo).path();
        // The local copies lie inside the account's sync folders, whatever the server's "dir" says.
        const QStringList localPaths = FolderMan::instance()->findFileInLocalFolders(relativeFolder, account);
        // With several sync folders containing the path, the first match is opened; with none,
        // control falls through to the browser.
        if (!localPaths.isEmpty()) {
            qCInfo(lcUnifiedSearch) << "Opening file:" << localPaths.constFirst();
            QDesktopServices::openUrl(QUrl::fromLocalFile(localPaths.constFirst()));
            return;
        }
    }
    if (!Utility::openBrowser(resourceUrl))
        qCWarning(lcUnifiedSearch) << "Could not open search result" << resourceUrl;
}

} // namespace Vyn
