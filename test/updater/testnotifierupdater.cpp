#include "updater/passiveupdatenotifier.h"

#include "libsync/configfile.h"

#include "testregistry.h"
#include "testserver.h"
#include "openedurls.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace std::chrono_literals;
using Vyn::PassiveUpdateNotifier;
using Vyn::QUUpdater;
using Vyn::Test::HttpResponse;
using Vyn::Test::TestServer;


namespace {
// Used both for the updater's address and for the server's routes. The two must agree, or a check
// does not get the prepared reply.
const auto notifierTestUpdatePath = QStringLiteral("/client/");

QByteArray updateDocument(const QByteArray &version)
{
    return "<?xml version=\"1.0\"?>\n<quorralclient>\n  <version>" + version + "</version>\n"
           "  <versionstring>Holvane " + version + "</versionstring>\n"
           "  <web>https://example.org/download</web>\n</quorralclient>\n";
}

/// Waits until the updater left CheckingServer (or the time is up).
bool waitForResult(QUUpdater &updater, std::chrono::milliseconds timeout = 5s)
{
    // qWaitFor() keeps the event loop running, without which the reply could not arrive. The
    // condition also holds before a check has begun, so call checkForUpdate() first; it enters
    // CheckingServer before it returns.
    return QTest::qWaitFor([&] { return updater.downloadState() != QUUpdater::CheckingServer; }, int(timeout.count()));
}
} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. The moc file is included at the end because this Q_OBJECT class is defined in a source
// file.
class TestNotifierUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The server listens first,
    // because its address goes into the updater's constructor.
    void init()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY(_server->listen());
        _updater = std::make_unique<PassiveUpdateNotifier>(_server->url(notifierTestUpdatePath));
    }

    void cleanup()
    {
        // The updater goes first, so it does not outlive the server it sends requests to.
        _updater.reset();
        _server.reset();
    }

    void replyDecidesState_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QUUpdater::DownloadState>("state");
        // The number of newUpdateAvailable signals expected. It also decides whether
        // replyDecidesState() looks at the signal's arguments.
        QTest::addColumn<int>("announcements");

        QTest::newRow("newer build") << 200 << updateDocument("34.0.4.1") << QUUpdater::UpdateOnlyAvailableThroughSystem << 1;
        QTest::newRow("newer minor") << 200 << updateDocument("34.1.0.0") << QUUpdater::UpdateOnlyAvailableThroughSystem << 1;
        QTest::newRow("equal") << 200 << updateDocument("34.0.4.0") << QUUpdater::UpToDate << 0;
        // A part left out must not make the version look newer: 34.0.4 is treated like 34.0.4.0.
        QTest::newRow("equal, three parts") << 200 << updateDocument("34.0.4") << QUUpdater::UpToDate << 0;
        // The higher later parts do not outweigh the lower first one.
        QTest::newRow("older") << 200 << updateDocument("33.9.9.9") << QUUpdater::UpToDate << 0;
        // A well-formed document without a version is no failure; it counts as nothing newer.
        QTest::newRow("missing version") << 200
                                         << QByteArray("<quorralclient><web>https://example.org</web></quorralclient>")
                                         << QUUpdater::UpToDate << 0;
        QTest::newRow("malformed XML") << 200 << QByteArray("<quorralclient><version>34.1.0.0</quorralclient>")
                                       << QUUpdater::CheckFailed << 0;
        QTest::newRow("wrong root") << 200 << QByteArray("<otherclient><version>34.1.0.0</version></otherclient>")
                                    << QUUpdater::CheckFailed << 0;
        QTest::newRow("empty body") << 200 << QByteArray() << QUUpdater::CheckFailed << 0;
        QTest::newRow("HTTP 500") << 500 << updateDocument("34.1.0.0") << QUUpdater::CheckFailed << 0;
        QTest::newRow("HTTP 404") << 404 << QByteArray("not here") << QUUpdater::CheckFailed << 0;
    }

    void replyDecidesState()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QUUpdater::DownloadState, state);
        QFETCH(int, announcements);

        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(status, body, "application/xml"));
        // Both spies attach before the check starts, because the first state change already
        // happens inside checkForUpdate().
        QSignalSpy announced(_updater.get(), &QUUpdater::newUpdateAvailable);
        QSignalSpy changed(_updater.get(), &QUUpdater::downloadStateChanged);

        _updater->checkForUpdate();
        QCOMPARE(_updater->downloadState(), QUUpdater::CheckingServer);
        QVERIFY(waitForResult(*_updater));
        QCOMPARE(_updater->downloadState(), state);
        // One change into CheckingServer and one into the final state.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(announced.count(), announcements);
        QCOMPARE(_server->requests("GET", notifierTestUpdatePath).size(), 1);

        // Rows without an announcement recorded no signal, so there would be no first entry to
        // read.
        if (announcements) {
            const auto arguments = announced.first();
            QCOMPARE(arguments.at(0).toString(), QStringLiteral("Update Check"));
            const QString version = QString::fromLatin1(body.mid(body.indexOf("<version>") + 9, 8));
            QCOMPARE(arguments.at(1).toString(),
                     QStringLiteral("New Holvane %1 is available. Please open https://example.org/download to download the update.")
                         .arg(version));
            QCOMPARE(arguments.at(2).toUrl(), QUrl(QStringLiteral("https://example.org/download")));
        }
        if (state == QUUpdater::CheckFailed) {
            QCOMPARE(_updater->statusString(), QStringLiteral("Could not check for new updates."));
        }
    }

    void slowReplyFailsThenCounts()
    {
        // The watchdog marks the check failed, but a late reply still decides the state.
        _updater->setCheckTimeout(100ms);
        // The reply takes 600 ms against a watchdog of 100 ms, so several timeouts pass before it
        // arrives; the count below needs two.
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, updateDocument("34.2.0.0")).withDelay(600ms));
        QList<QUUpdater::DownloadState> states;
        // Records the state at the moment of each signal, which keeps the full order, including
        // repeats that polling would miss.
        connect(_updater.get(), &QUUpdater::downloadStateChanged, this,
                [&] { states.append(_updater->downloadState()); });

        _updater->checkForUpdate();
        // The failed state lasts until the delayed reply comes, which gives the polling time to
        // see it.
        QTRY_COMPARE_WITH_TIMEOUT(_updater->downloadState(), QUUpdater::CheckFailed, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(_updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem, 5000);

        QCOMPARE(states.first(), QUUpdater::CheckingServer);
        QCOMPARE(states.at(1), QUUpdater::CheckFailed);
        QCOMPARE(states.last(), QUUpdater::UpdateOnlyAvailableThroughSystem);
        // The watchdog kept firing while the request hung, and stopped with the reply.
        QVERIFY(states.count(QUUpdater::CheckFailed) >= 2);
        // Three watchdog intervals: a timer still running would have turned the state back to
        // CheckFailed by then.
        QTest::qWait(300);
        QCOMPARE(_updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem);
    }

    void oversizedReplyIsRefused()
    {
        QByteArray body = updateDocument("34.2.0.0");
        // The padding is white space before the closing root tag, so the document stays
        // well-formed and only its size can make the check fail. The padding alone is already one
        // byte over the limit.
        body.insert(body.indexOf("</quorralclient>"), QByteArray(QUUpdater::maxUpdateInfoSize + 1, ' '));
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, body, "application/xml"));
        QSignalSpy announced(_updater.get(), &QUUpdater::newUpdateAvailable);

        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        QCOMPARE(_updater->downloadState(), QUUpdater::CheckFailed);
        QCOMPARE(announced.count(), 0);
        QVERIFY(_updater->updateInfo().version().isEmpty());
    }

    void announcesOncePerExplicitCheck()
    {
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, updateDocument("34.1.0.0")));
        QSignalSpy announced(_updater.get(), &QUUpdater::newUpdateAvailable);

        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        QCOMPARE(announced.count(), 1);

        // The periodic check stays quiet once an update is known ...
        _updater->backgroundCheckForUpdate();
        // Read without waiting: a check that had started would already show CheckingServer here.
        QCOMPARE(_updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem);
        QCOMPARE(_server->requests("GET", notifierTestUpdatePath).size(), 1);

        // ... an explicit check (after a channel change) announces it again.
        _updater->setUpdateUrl(_server->url(QStringLiteral("/client/?channel=beta")));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        // The spy counts across both checks, so 2 means one announcement for each.
        QCOMPARE(announced.count(), 2);
        // The recorded path has no query, so the route for "/client/" also answers the address
        // with "?channel=beta".
        QCOMPARE(_server->lastRequest().path, notifierTestUpdatePath);
    }

    void failedParseEmptiesUpdateInfo()
    {
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, updateDocument("34.1.0.0")));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        // Makes sure there is a page to lose. Otherwise the last line would pass even if a failed
        // parse cleared nothing.
        QCOMPARE(_updater->updateInfo().web(), QStringLiteral("https://example.org/download"));

        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, "<broken"));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        QCOMPARE(_updater->downloadState(), QUUpdater::CheckFailed);
        QVERIFY(_updater->updateInfo().web().isEmpty());
    }

    void backgroundCheckByState_data()
    {
        QTest::addColumn<QUUpdater::DownloadState>("state");
        // Whether backgroundCheckForUpdate() starts a request from that state. It leaves the state
        // alone while a check or download is running and once an update is known.
        QTest::addColumn<bool>("checks");

        QTest::newRow("unknown") << QUUpdater::Unknown << true;
        QTest::newRow("up to date") << QUUpdater::UpToDate << true;
        QTest::newRow("download failed") << QUUpdater::DownloadFailed << true;
        QTest::newRow("check failed") << QUUpdater::CheckFailed << true;
        QTest::newRow("download complete") << QUUpdater::DownloadComplete << false;
        QTest::newRow("only through system") << QUUpdater::UpdateOnlyAvailableThroughSystem << false;
        QTest::newRow("checking") << QUUpdater::CheckingServer << false;
        QTest::newRow("downloading") << QUUpdater::Downloading << false;
    }

    void backgroundCheckByState()
    {
        QFETCH(QUUpdater::DownloadState, state);
        QFETCH(bool, checks);

        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, updateDocument("34.0.4.0")));
        // Puts the updater into the state directly, without any request, so the only request that
        // can reach the server is the one from the background check.
        _updater->setDownloadState(state);
        _updater->backgroundCheckForUpdate();
        QCOMPARE(_updater->downloadState(), checks ? QUUpdater::CheckingServer : state);
        // Waits for the started check to end, so that cleanup() does not destroy the updater in
        // the middle of a request.
        if (checks) {
            QVERIFY(_server->waitForRequests(1));
            QVERIFY(waitForResult(*_updater));
        }
    }

    // The version and the page in these texts come from the document that statusTexts() serves, so
    // the two have to change together.
    void statusTexts_data()
    {
        QTest::addColumn<QUUpdater::DownloadState>("state");
        QTest::addColumn<QUUpdater::UpdateStatusStringFormat>("format");
        QTest::addColumn<QString>("text");

        const auto plain = QUUpdater::PlainText;
        const auto html = QUUpdater::Html;
        QTest::newRow("unknown") << QUUpdater::Unknown << plain
                                 << "Update status is unknown: Did not check for new updates.";
        QTest::newRow("checking") << QUUpdater::CheckingServer << html << QStringLiteral("Checking update server \u2026");
        QTest::newRow("up to date") << QUUpdater::UpToDate << plain
                                    << "No updates available. Your installation is the latest version.";
        QTest::newRow("downloading") << QUUpdater::Downloading << plain << QStringLiteral("Downloading Holvane 34.1.0.0 \u2026");
        QTest::newRow("complete") << QUUpdater::DownloadComplete << plain
                                  << "Holvane 34.1.0.0 available. Restart application to start the update.";
        // The Html format wraps the page in a link, while PlainText gives the bare address; the
        // two "through system" rows differ in the same way.
        QTest::newRow("download failed, html")
            << QUUpdater::DownloadFailed << html
            << "Could not download update. Please open <a href='https://example.org/download'>https://example.org/download</a> "
               "to download the update manually.";
        QTest::newRow("download failed, plain")
            << QUUpdater::DownloadFailed << plain
            << "Could not download update. Please open https://example.org/download to download the update manually.";
        QTest::newRow("check failed") << QUUpdater::CheckFailed << html << "Could not check for new updates.";
        QTest::newRow("through system, html")
            << QUUpdater::UpdateOnlyAvailableThroughSystem << html
            << "New Holvane 34.1.0.0 is available. Please open <a href='https://example.org/download'>"
               "https://example.org/download</a> to download the update.";
        QTest::newRow("through system, plain")
            << QUUpdater::UpdateOnlyAvailableThroughSystem << plain
            << "New Holvane 34.1.0.0 is available. Please open https://example.org/download to download the update.";
        // A value outside the enumeration falls back to the up-to-date text.
        QTest::newRow("out of range") << QUUpdater::DownloadState(42) << plain
                                      << "No updates available. Your installation is the latest version.";
    }

    void statusTexts()
    {
        QFETCH(QUUpdater::DownloadState, state);
        QFETCH(QUUpdater::UpdateStatusStringFormat, format);

        // A real check comes first because it fills in the version and page that the texts
        // mention. setDownloadState() then swaps only the state.
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, updateDocument("34.1.0.0")));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));

        _updater->setDownloadState(state);
        QTEST(_updater->statusString(format), "text");
    }

    // The update document is outside input: its texts show as they stand in the rich status,
    // and its page opens only as a web page.
    void documentTextsShowAsTheyStand()
    {
        const QString version = QStringLiteral("<img src=\"x.png\"><b>34.1</b>");
        const QString web = QStringLiteral("https://example.org/get?a=1&b=<b>2</b>' style='font-size:90px");
        // The page as it looks once encoded as a URL: "<" becomes %3C, ">" becomes %3E, the
        // apostrophe %27 and the space %20, while "&" and "=" stay.
        const QString encodedWeb = QStringLiteral("https://example.org/get?a=1&b=%3Cb%3E2%3C/b%3E%27%20style=%27font-size:90px");
        // The XML parser undoes this escaping, so the updater receives both texts with their raw
        // angle brackets and quotes.
        const QByteArray document = "<?xml version=\"1.0\"?>\n<quorralclient><version>34.1.0.0</version><versionstring>"
            + version.toHtmlEscaped().toUtf8() + "</versionstring><web>" + web.toHtmlEscaped().toUtf8() + "</web></quorralclient>";
        _server->setRoute("GET", notifierTestUpdatePath, HttpResponse::text(200, document));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        QCOMPARE(_updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem);

        QTextDocument shown;
        // Rendering the status and reading it back as plain text shows whether the tags in the
        // version appear as characters or were taken as formatting.
        shown.setHtml(_updater->statusString(QUUpdater::Html));
        QCOMPARE(shown.toPlainText(), QStringLiteral("New %1 is available. Please open %2 to download the update.").arg(version, encodedWeb));
        // The page's apostrophe does not end the link's attribute: the link goes to the whole page.
        QStringList links;
        // A fragment is a run of text in one format, so walking the first block's fragments yields
        // each link in it along with its target.
        for (auto it = shown.begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                links.append(it.fragment().charFormat().anchorHref());
        }
        QCOMPARE(links, QStringList{encodedWeb});

        // A page that is no web page is not opened.
        _server->setRoute("GET", notifierTestUpdatePath,
            HttpResponse::text(200, "<quorralclient><version>34.2.0.0</version><web>file:///etc/passwd</web></quorralclient>"));
        _updater->checkForUpdate();
        QVERIFY(waitForResult(*_updater));
        Vyn::Test::OpenedUrls opened;
        // Has to come before the call that warns. Qt Test fails the test if the expected warning
        // does not appear, so this also proves that the page was refused for its scheme.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("URL scheme is not allowed")));
        _updater->slotOpenUpdateUrl();
        QVERIFY(opened.urls.isEmpty());
    }

    void upToDateWithSubscriptionNamesChannel()
    {
        const Vyn::ConfigFile config;
        config.setServerHasValidSubscription(true);
        config.setUpdateChannel(QStringLiteral("enterprise"));
        _updater->setDownloadState(QUUpdater::UpToDate);
        // The expected name is read through the configuration, so the next comparison pins it to
        // "enterprise"; otherwise both sides could agree on some other channel.
        QCOMPARE(_updater->statusString(),
                 QStringLiteral("You are using the %1 update channel. Your installation is the latest version.")
                     .arg(config.currentUpdateChannel()));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("enterprise"));
        // cleanup() does not touch the configuration, so the test itself has to leave it without a
        // subscription and on the stable channel.
        config.setServerHasValidSubscription(false);
        config.setUpdateChannel(QStringLiteral("stable"));
    }

private:
    // Declared before the updater: members are destroyed in reverse order, so here too the updater
    // ends first.
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<PassiveUpdateNotifier> _updater;
};

VYN_TEST_CLASS(TestNotifierUpdater)
#include "testnotifierupdater.moc"
