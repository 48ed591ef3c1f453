#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's unified search, as OCS v2 JSON endpoints:
 *  - GET "/ocs/v2.php/search/providers": the providers, in the order added, each with "id",
 *    "name" and "order";
 *  - GET "/ocs/v2.php/search/providers/<id>/search" with "term" and "cursor" (an offset; none:
 *    from the start): the provider's entries whose "title" or "subline" contains the term
 *    (letter case ignored), a page of them from the cursor on, as
 *    {"name", "isPaginated", "cursor" (the offset after the page), "entries"}. A provider with a
 *    page size of 0 answers all its matching entries at once and is not paginated; an unknown
 *    provider gets 404.
 *
 *     server.searchBackend()->addProvider("files", "Files", 5, 5);   // pages of 5
 *     server.searchBackend()->addEntry("files", {{"title", "holiday.jpg"}, {"subline", "/Photos"}});
 */
class SearchBackend
{
public:
    void addProvider(const QString &id, const QString &name, int order = 0, int pageSize = 0);
    /// A provider as its raw object in the provider list (e.g. without "name"), with no entries.
    void addRawProvider(const QJsonObject &provider);
    void addEntry(const QString &providerId, const QJsonObject &entry);
    /// Adds `count` entries titled "<prefix> 1" ... "<prefix> count".
    void addEntries(const QString &providerId, const QString &titlePrefix, int count);
    /// Makes the provider's searches answer with this HTTP and OCS status (0: answer normally).
    void setFailure(const QString &providerId, int status) { m_failures.insert(providerId, status); }
    void clear();

    /// Whether the path belongs to one of the endpoints above.
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request) const;

private:
    HttpResponse search(const HttpRequest &request, const QString &providerId) const;

    struct Provider
    {
        QJsonObject record;
        int pageSize = 0;
        QList<QJsonObject> entries;
    };
    QList<Provider> m_providers;
    QMap<QString, int> m_failures;
};

} // namespace Vyn::Test
