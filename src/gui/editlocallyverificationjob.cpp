/*
 * Vets a request to edit a file locally. start() tests the form of the token, the form of the path
 * and the presence of an account in turn; the first test that fails emits error() and ends the
 * run, so malformed input causes no request. Otherwise it posts the token and path to the server,
 * and the status code that arrives in responseReceived() decides between finished() and error().
 */
#include "editlocallyverificationjob.h"

#include "editlocallyjob.h"

#include "libsync/account.h"
#include "libsync/simpleapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "holvane.gui.editlocallyverificationjob", QtInfoMsg)

/// Every byte outside the unreserved characters of RFC 3986 percent-encoded, "/" included.
QString percentEncodedAll(const QString &text)
{
    // toPercentEncoding() yields pure ASCII, so fromLatin1() loses nothing: "é" becomes "%C3%A9".
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}
} // namespace

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
                                                       const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    if (token.isEmpty())
        return false;
    // Anchored as a whole: "$" would also match before a final line break.
    static const QRegularExpression tokenForm(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9]{128}")));
    return tokenForm.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    // A backslash acts as a separator on Windows and a NUL ends a C string early, so either could
    // make the path mean something else further on.
    if (relPath.isEmpty() || relPath.contains(u'\\') || relPath.contains(QChar(u'\0')))
        return false;
    const QString path = EditLocallyJob::prefixSlashToPath(relPath);
    // cleanPath() keeps a leading ".." of an absolute path in some forms: test the segments too.
    const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    // Whole segments are compared: "/a/../b" fails here, while a name such as "a..b" passes.
    if (segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")))
        return false;
    // cleanPath() collapses "//" and drops a trailing "/": "/a//b" becomes "/a/b", which differs
    // from the input and is refused.
    return QDir::cleanPath(path) == path;
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. ";
        Q_EMIT error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        Q_EMIT error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob).nospace() << "No account found to edit file " << _relPath << " locally.";
        Q_EMIT error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    // Disposes of itself once it has reported.
    auto *job = new SimpleApiJob(_accountState->account(),
                                 QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(percentEncodedAll(_token)));
    QUrlQuery params;
    // Encoding keeps "&" and "+" in a file name from being read as query syntax: "docs/a&b.txt" is
    // sent as "/docs%2Fa%26b.txt".
    params.addQueryItem(QStringLiteral("path"), u'/' + percentEncodedAll(_relPath));
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    // Connected before start() so that no result can be missed.
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    // Only 200 counts as success; another 2xx code such as 204 ends in error() too.
    if (statusCode == 200) {
        Q_EMIT finished();
        return;
    }
    Q_EMIT error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace Vyn
