#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QBuffer;
class QIODevice;

namespace Vyn {

/**
 * One exchange with an account's server, ended by exactly one end signal of the subclass.
 *
 * A subclass builds its request in start() with sendRequest() and then calls
 * AbstractNetworkJob::start(), which arms the time-out. When the reply has ended, the base
 * follows redirects (when allowed), reports refused credentials to the account and calls
 * finished(); once that returns true the job deletes itself (deleteLater).
 *
 * Requests carry the account's credentials only to the account's own scheme, host and port. A
 * request to the account's origin is not followed to another origin (what answers there is not
 * the account's server): the job ends with the redirect as its reply, and errorString() says that
 * it was refused. Only a job that looks for where the server is (setFollowRedirectsToOtherOrigins)
 * follows it there, without the credentials.
 */
class AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    explicit AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    /// Process-wide default time-out in seconds; 0 until the application sets it from its settings.
    static int httpTimeout;
    /// The time-out used while httpTimeout is 0.
    static constexpr int defaultHttpTimeout = 300;

    virtual void start();
    virtual QString errorString() const;

    AccountPtr account() const { return _account; }
    void setPath(const QString &path) { _path = path; }
    QString path() const { return _path; }
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore) { _ignoreCredentialFailure = ignore; }
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }
    void setFollowRedirects(bool follow) { _followRedirects = follow; }
    bool followRedirects() const { return _followRedirects; }
    /// Whether a redirect from the account's origin to another one is followed; false by default.
    void setFollowRedirectsToOtherOrigins(bool follow) { _followRedirectsToOtherOrigins = follow; }
    /// The server redirected the request to another origin, and the job did not follow.
    bool redirectRefused() const { return _redirectRefused; }

    /// The most bytes of an answer a job reads, as it reads its answers whole; listings may be
    /// larger (WebDav::maxListingSize()).
    static constexpr qint64 defaultMaxAnswerSize = 32 * 1024 * 1024;
    /// Past @p bytes of its answer the request is aborted, and the job fails saying so.
    void setMaxAnswerSize(qint64 bytes) { _maxAnswerSize = bytes; }
    qint64 maxAnswerSize() const { return _maxAnswerSize; }

    /// Milliseconds; also changes the time-out of a running job, counted from now.
    void setTimeout(qint64 msec);
    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedOut; }
    bool isFinished() const { return _isFinished; }

    /// The server's "Date" header of the last reply, as sent.
    QByteArray responseTimestamp() const { return _responseTimestamp; }
    QDateTime responseQTimestamp() const;

    /// An error text with the server's own message from the body, when it sent one. The body
    /// is read from the reply; when `body` is given it receives it.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    /// The server's exception name from an error body, empty when none.
    static QString errorStringParsingBodyException(const QByteArray &body);
    /// The text for a refused strict-transport-security host, empty for other replies.
    static QString hstsErrorStringFromReply(QNetworkReply *reply);

    /// Sends the request as this job's reply. Relative URLs are not resolved here.
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);

    /// The most redirects a job follows before it gives up.
    static constexpr int maxRedirects = 10;

Q_SIGNALS:
    /// The reply failed (also after a time-out). Jobs of this library emit it after their end signal.
    void networkError(QNetworkReply *reply);
    /// A redirect was followed to `targetUrl`; redirectCount counts from 1.
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    /// Called for every new reply, also for each redirect.
    virtual void newReplyHook(QNetworkReply *) { }
    /// The reply has ended; true ends the job.
    virtual bool finished() = 0;
    /// The time-out expired; the default aborts the reply, which then ends as usual.
    virtual void onTimedOut();

    /// Library jobs report networkError after their own end signal, not before finished().
    void setErrorAfterFinished(bool after) { _errorAfterFinished = after; }
    /// A job whose end signal already tells every outcome may keep networkError quiet.
    void setReportNetworkErrors(bool report) { _reportNetworkErrors = report; }

    /// The account URL with a path relative to it appended.
    QUrl makeAccountUrl(const QString &relativePath) const;
    /// The account's WebDAV URL with a path relative to it appended.
    QUrl makeDavUrl(const QString &relativePath) const;

    /// Reads and remembers the whole reply body (several reads give the same bytes).
    QByteArray replyBody();
    int httpStatusCode() const;
    /// Ends a job whose finished() returned false because it went on with the reply's data
    /// elsewhere: it is finished and deletes itself.
    void endJob();

private:
    void slotFinished();
    void slotTimeout();
    bool followRedirect(QNetworkReply *reply);
    void adoptReply(QNetworkReply *reply);

    AccountPtr _account;
    QString _path;
    QPointer<QNetworkReply> _reply;
    QTimer _timer;
    QByteArray _verb;
    QNetworkRequest _request;
    QPointer<QIODevice> _requestBody;
    QBuffer *_ownedBody = nullptr;
    QByteArray _responseTimestamp;
    QByteArray _body;
    bool _bodyRead = false;
    int _redirectCount = 0;
    qint64 _maxAnswerSize = defaultMaxAnswerSize;
    bool _ignoreCredentialFailure = false;
    bool _followRedirects = true;
    bool _followRedirectsToOtherOrigins = false;
    bool _redirectRefused = false;
    bool _errorAfterFinished = false;
    bool _reportNetworkErrors = true;
    bool _timedOut = false;
    bool _isFinished = false;
};

/// Joins a base URL and a relative path with exactly one "/" between them.
QUrl joinUrlPath(const QUrl &base, const QString &relativePath);

} // namespace Vyn
