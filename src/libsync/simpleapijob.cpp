/*
 * Builds one request from a verb, parameters, headers and an optional body, and reports the HTTP
 * status of the answer. The setters only store their values and start() puts them together, so
 * they must be called before it. Query items come from the URL, from extraQueryItems() and, when
 * they are not sent as a form, from the parameters. They are collected decoded and escaped in one
 * place, formEncoded(), which serves both the query and the form body.
 */
#include "simpleapijob.h"

namespace Vyn {

namespace {

// Every byte outside the unreserved set is escaped: servers read a "+" in a query or form as a
// space, and "&", "=" and "%" would split or change a value.
QByteArray formEncoded(const QList<QPair<QString, QString>> &items)
{
    QByteArray encoded;
    for (const auto &item : items) {
        // The items "q" = "a+b" and "n" = "1" give "q=a%2Bb&n=1": a separator is written only once
        // something stands before it.
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    return encoded;
}

} // namespace

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
}

SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &verb)
{
    const QString upper = verb.trimmed().toUpper();
    if (upper == QLatin1String("POST"))
        return Verb::Post;
    if (upper == QLatin1String("PUT"))
        return Verb::Put;
    if (upper == QLatin1String("DELETE"))
        return Verb::Delete;
    return Verb::Get;
}

QByteArray SimpleApiJob::verbToString(Verb verb)
{
    switch (verb) {
    case Verb::Get:
        return QByteArrayLiteral("GET");
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    const auto items = params.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        _params.addQueryItem(item.first, item.second);
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void SimpleApiJob::setBody(const QByteArray &body, const QByteArray &contentType)
{
    _body = body;
    _contentType = contentType;
    _hasBody = true;
}

void SimpleApiJob::start()
{
    QNetworkRequest request = _request;
    // Set after the stored headers are copied, so it replaces a value that addRawHeader() gave
    // under the same name.
    request.setRawHeader("OCS-APIREQUEST", "true");

    QUrl url = makeAccountUrl(path());
    // Taken out decoded, because formEncoded() escapes again: a "%20" already in the URL would
    // otherwise become "%2520".
    auto queryItems = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    queryItems += extraQueryItems().queryItems(QUrl::FullyDecoded);

    QByteArray body;
    const bool bodyVerb = _verb == Verb::Post || _verb == Verb::Put;
    if (_hasBody) {
        body = _body;
        request.setHeader(QNetworkRequest::ContentTypeHeader, _contentType);
    } else if (bodyVerb) {
        body = formEncoded(_params.queryItems(QUrl::FullyDecoded));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    }
    // A set body takes the form's place, so the parameters move to the query: a POST with its own
    // body and "a" = "1" goes to "?a=1".
    if (!bodyVerb || _hasBody)
        queryItems += _params.queryItems(QUrl::FullyDecoded);
    // The null string removes the query altogether, so that no bare "?" is left at the end of the
    // URL.
    url.setQuery(queryItems.isEmpty() ? QString() : QString::fromLatin1(formEncoded(queryItems)));

    if (bodyVerb || _hasBody)
        sendRequest(verbToString(_verb), url, request, body);
    else
        sendRequest(verbToString(_verb), url, request);
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    Q_EMIT resultReceived(httpStatusCode());
    return true;
}

} // namespace Vyn
