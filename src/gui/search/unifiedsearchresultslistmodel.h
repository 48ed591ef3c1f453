#pragma once

#include "unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <limits>

namespace Vyn {

class AccountState;

/**
 * The results of one account's unified search, one row per result. The server's search
 * providers are fetched once per model; every edit of the search term (after a pause in typing)
 * asks each provider, and the answers are merged into one list grouped by provider, sorted by
 * the providers' order and name. A provider that can page gets a row that loads its next page.
 * A new model has an empty search term and no rows.
 */
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
                   currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
    Q_PROPERTY(bool isFetchMoreInProgress READ isFetchMoreInProgress NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool hasSearchTerm READ hasSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY errorStringChanged)
    Q_PROPERTY(bool canEditSearch READ canEditSearch NOTIFY canEditSearchChanged)
    Q_PROPERTY(bool isAccountConnected READ isAccountConnected NOTIFY canEditSearchChanged)
    Q_PROPERTY(SearchState searchState READ searchState NOTIFY searchStateChanged)

public:
    enum class SearchState {
        None = 0,
        Placeholder = 1,
        Skeleton = 2,
        NothingFound = 3,
        Results = 4,
        SearchError = 5,
    };
    Q_ENUM(SearchState)

    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    struct UnifiedSearchProvider
    {
        QString _id;
        QString _name;
        qint32 _cursor = -1;
        qint32 _pageSize = -1;
        bool _isPaginated = false;
        qint32 _order = std::numeric_limits<qint32>::max();
    };

    /// How long the term must rest after an edit before the search starts.
    static constexpr std::chrono::milliseconds defaultSearchTermEditInterval{800};

    UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }
    [[nodiscard]] bool isFetchMoreInProgress() const { return !_currentFetchMoreInProgressProviderId.isEmpty(); }
    [[nodiscard]] bool hasSearchTerm() const { return !_searchTerm.isEmpty(); }
    [[nodiscard]] bool hasSearchError() const { return !_errorString.isEmpty(); }
    [[nodiscard]] bool canEditSearch() const;
    [[nodiscard]] bool isAccountConnected() const;
    [[nodiscard]] SearchState searchState() const;
    [[nodiscard]] AccountState *accountState() const;

    /// The providers known so far, by id.
    [[nodiscard]] QMap<QString, UnifiedSearchProvider> providers() const { return _providers; }

    /// A relative URL from the server becomes a URL on the account's server; others stay as they are.
    [[nodiscard]] static QUrl openableResourceUrl(const QUrl &url, const QUrl &accountUrl);
    /// The results among the entries of one answer of @p provider; an entry that is no object is
    /// left out. Links and icons on the server are made absolute with @p accountUrl.
    [[nodiscard]] static QList<UnifiedSearchResult> readResults(const QVariantList &entries, const UnifiedSearchProvider &provider,
                                                                const QUrl &accountUrl);

    /// The pause after an edit; applies from the next edit on. For tests.
    void setSearchTermEditInterval(std::chrono::milliseconds interval) { _searchTermEditInterval = interval; }
    [[nodiscard]] std::chrono::milliseconds searchTermEditInterval() const { return _searchTermEditInterval; }
    /// Ends the pause after the last edit at once, as if it had run out. For tests.
    void finishSearchTermEditNow();

    /// Opens a result: a file result that lies in one of the account's sync folders opens its
    /// local folder; anything else opens in the browser when it is an http(s) link.
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    /// Loads the next page of a provider that can page.
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public Q_SLOTS:
    void setSearchTerm(const QString &term);

Q_SIGNALS:
    void isSearchInProgressChanged();
    void currentFetchMoreInProgressProviderIdChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();
    void canEditSearchChanged();
    void searchStateChanged();

private Q_SLOTS:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    void startSearch();
    void startSearchForProvider(const QString &providerId, qint32 cursor);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    void appendResultsToProvider(const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void appendError(const QString &line);
    [[nodiscard]] bool hasAccount() const;

    QMap<QString, UnifiedSearchProvider> _providers;
    QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    QPointer<AccountState> _accountState;
    std::chrono::milliseconds _searchTermEditInterval = defaultSearchTermEditInterval;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::UnifiedSearchResultsListModel *)
