/*
 * Keeps a list of search providers with their entries in memory and answers the OCS search
 * requests of a test from it. Tests fill the list first; a request that handles() accepts then
 * goes to handle(), which either lists the providers or cuts the provider's id out of the path and
 * passes it to search(). Answering is const, so repeated requests see the same data until a test
 * changes it. Failures are kept by provider id apart from the providers themselves, and can
 * therefore be set before or after a provider is added.
 */
#include "searchbackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QJsonArray>

#include <algorithm>

namespace Vyn::Test {

namespace {

const QString searchProvidersPath = QStringLiteral("/ocs/v2.php/search/providers");

// The one status serves as both the OCS status in the body and the HTTP status. Error answers
// leave out the data and carry an empty array.
HttpResponse searchOcs(int status, const QString &message, const QJsonValue &data = QJsonArray())
{
    return TestServer::ocsResponse(status, message, data, status);
}

} // namespace

void SearchBackend::addProvider(const QString &id, const QString &name, int order, int pageSize)
{
    Provider provider;
    provider.record = {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("order"), order}};
    provider.pageSize = pageSize;
    m_providers.append(provider);
}

// The page size of 0 means that its searches are never paginated.
void SearchBackend::addRawProvider(const QJsonObject &provider)
{
    m_providers.append(Provider{provider, 0, {}});
}

// The provider has to be added first: an unknown id matches nothing and the entry is dropped
// silently. If several providers share the id, each gets the entry.
void SearchBackend::addEntry(const QString &providerId, const QJsonObject &entry)
{
    for (Provider &provider : m_providers) {
        if (provider.record.value(QStringLiteral("id")).toString() == providerId)
            provider.entries.append(entry);
    }
}

void SearchBackend::addEntries(const QString &providerId, const QString &titlePrefix, int count)
{
    for (int i = 1; i <= count; ++i)
        addEntry(providerId, {{QStringLiteral("title"), QStringLiteral("%1 %2").arg(titlePrefix).arg(i)}});
}

void SearchBackend::clear()
{
    m_providers.clear();
    m_failures.clear();
}

// The slash is part of the prefix so that a longer name such as ".../providersX" is not taken for
// a provider's path.
bool SearchBackend::handles(const QString &path)
{
    return path == searchProvidersPath || path.startsWith(searchProvidersPath + QLatin1Char('/'));
}

// Expects a path that handles() has accepted: what is not the list itself is assumed to go on with
// a slash, which is skipped unchecked.
HttpResponse SearchBackend::handle(const HttpRequest &request) const
{
    if (request.method != "GET")
        return searchOcs(405, QStringLiteral("Method not allowed"));
    if (request.path == searchProvidersPath) {
        QJsonArray list;
        for (const Provider &provider : m_providers)
            list.append(provider.record);
        return searchOcs(200, QStringLiteral("OK"), list);
    }
    // ".../providers/<id>/search"
    const QString rest = request.path.mid(searchProvidersPath.size() + 1);
    const QString suffix = QStringLiteral("/search");
    if (!rest.endsWith(suffix))
        return searchOcs(404, QStringLiteral("Not found"));
    // For ".../providers/files/search" the rest is "files/search"; without its last 7 characters
    // it is "files".
    return search(request, rest.chopped(suffix.size()));
}

HttpResponse SearchBackend::search(const HttpRequest &request, const QString &providerId) const
{
    const auto provider = std::find_if(m_providers.cbegin(), m_providers.cend(), [&providerId](const Provider &p) {
        return p.record.value(QStringLiteral("id")).toString() == providerId;
    });
    if (provider == m_providers.cend())
        return searchOcs(404, QStringLiteral("Provider not found"));
    // Checked after the lookup, so an unknown provider answers 404 even when a failure is set for
    // its id.
    if (const int failure = m_failures.value(providerId); failure != 0)
        return searchOcs(failure, QStringLiteral("Search failed"));

    // A missing or empty term is contained in every string, so it matches all the provider's
    // entries, even those without a title.
    const QString term = request.query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    QList<QJsonObject> matching;
    for (const QJsonObject &entry : provider->entries) {
        if (entry.value(QStringLiteral("title")).toString().contains(term, Qt::CaseInsensitive)
            || entry.value(QStringLiteral("subline")).toString().contains(term, Qt::CaseInsensitive))
            matching.append(entry);
    }
    // A missing or non-numeric cursor reads as 0 and a negative one is raised to 0, so the loop
    // below never starts before the first match.
    const int offset = std::max(0, request.query.queryItemValue(QStringLiteral("cursor")).toInt());
    const bool paginated = provider->pageSize > 0;
    // With 12 matches, a page size of 5 and cursor 10, end is min(12, 15) = 12: two entries and
    // the new cursor 12. Asking again from 12 gives an empty page and cursor 12 once more.
    const qsizetype end = paginated ? std::min<qsizetype>(matching.size(), offset + provider->pageSize) : matching.size();
    QJsonArray entries;
    for (qsizetype i = offset; i < end; ++i)
        entries.append(matching.at(i));
    const QJsonObject data{
        {QStringLiteral("name"), provider->record.value(QStringLiteral("name"))},
        {QStringLiteral("isPaginated"), paginated},
        {QStringLiteral("cursor"), paginated ? int(end) : 0},
        {QStringLiteral("entries"), entries},
    };
    return searchOcs(200, QStringLiteral("OK"), data);
}

} // namespace Vyn::Test
