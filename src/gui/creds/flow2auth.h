#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkReply;

namespace Vyn {

class Account;

/**
 * One run of the server's browser login (login flow v2).
 *
 * Asks the server for a login link and a poll token, opens the link in the browser (or copies it
 * to the clipboard), then polls the token's endpoint on every third tick of a one-second timer
 * until the server hands out the login name and an app password. Reports its countdown through
 * statusChanged() and the outcome through result(); it keeps polling after a reported error until
 * a login succeeds or its owner deletes it.
 */
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0, ///< the browser could not be opened
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        PollCountdown = 1,
        PollNow = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    enum TokenAction {
        OpenBrowser = 1,
        CopyLink = 2,
    };
    Q_ENUM(TokenAction)

    /// Polls wait this many ticks of the one-second timer after an answer.
    static constexpr qint64 pollIntervalSeconds = 3;
    /// The longest time-out of one request.
    static constexpr int requestTimeoutMs = 30000;

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    void start();
    void openBrowser();
    void copyLinkToClipboard();
    [[nodiscard]] QUrl authorisationLink() const { return _loginUrl; }

    /// The poll request body for a token: "token=" and the token, fully percent-encoded.
    static QByteArray pollRequestBody(const QString &pollToken);

    /// What the server's answer to the start of a login gives: the page the user logs in on,
    /// and the token and the address of the polls that ask whether the user did.
    struct LoginStart
    {
        QUrl loginUrl;
        QString pollToken;
        QString pollEndpoint;
    };
    /// The start of a login an answer gives; none when a part is missing.
    [[nodiscard]] static std::optional<LoginStart> readLoginStart(const QJsonObject &json);
    /// What the answer to a poll gives once the user has logged in.
    struct LoginGrant
    {
        QUrl serverUrl;
        QString loginName;
        QString appPassword;
    };
    /// The login a poll's answer grants; none while a part is missing.
    [[nodiscard]] static std::optional<LoginGrant> readLoginGrant(const QJsonObject &json);

    /// Test seam: how the login link is opened (default: the desktop's browser).
    void setBrowserOpenerForTesting(std::function<bool(const QUrl &)> opener) { _browserOpener = std::move(opener); }

Q_SIGNALS:
    void result(Vyn::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
                const QString &appPassword = QString());
    void statusChanged(Vyn::Flow2Auth::PollStatus status, int secondsLeft);

public Q_SLOTS:
    void slotPollNow();
    void slotPollTimerTimeout();

private:
    void fetchNewToken(TokenAction action);
    void handleTokenReply(QNetworkReply *reply, TokenAction action);
    void handlePollReply(QNetworkReply *reply);
    QJsonObject handleResponse(QNetworkReply *reply);

    Account *_account = nullptr;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
    std::function<bool(const QUrl &)> _browserOpener;
};

} // namespace Vyn
