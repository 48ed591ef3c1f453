/*
 * Drives the sharing page with mouse and keyboard in a Qt Quick window and checks the result on
 * both sides: in the page's items, and in the shares and requests the test server holds. init()
 * builds a new server fixture and a new window for each test; shares or capabilities are seeded
 * before open(), which loads the page for one path and waits until it stops loading. Page and
 * server then answer asynchronously, so the tests alternate between an input and a wait:
 * waitUsable() for the page, waitForServerShare() for the server. cleanup() takes the fixtures
 * down and fails a test whose window gathered warnings.
 */
#include "qmltypes.h"
#include "quickitems.h"
#include "quickwindowfixture.h"
#include "sharemodelfixture.h"
#include "testregistry.h"

#include "tray/avatarimageprovider.h"
#include "tray/trayimageprovider.h"

#include "csync/syncjournalfilerecord.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlPropertyMap>
#include <QTimeZone>

using namespace Vyn;
using namespace Vyn::Test;

/// The sharing page in a window against the test server: a link share and a user share made,
/// changed and removed through the page's own controls, the sharee search field, server errors
/// and the password dialog.
class TestShareView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShareModelFixture> f;
    std::unique_ptr<QuickWindowFixture> _quick;
    // The page gets this map as a bare QObject pointer, so it has to live until the window is
    // gone.
    std::unique_ptr<QQmlPropertyMap> _fileDetails;

    QQuickWindow *window() const { return _quick->window.get(); }
    QQuickItem *item(const QString &name) const { return _quick->item(name); }
    QQuickItem *shareView() const { return item(QStringLiteral("shareView")); }
    // Dereferences shareView() without a null check, so the page must have loaded; open() tests
    // the result of openQml() before it polls this.
    bool loading() const { return shareView()->property("loading").toBool(); }

    // Clicks the item's centre as the user would: an item of 40 x 20 is hit at its own point (20,
    // 10). A failed QVERIFY returns from this helper only; the failure is recorded, but the
    // calling test goes on to its next line.
    void click(QQuickItem *target) const
    {
        QVERIFY(target);
        QVERIFY(target->isVisible() && target->isEnabled());
        // QTest::mouseClick() takes window coordinates, while the item's size is in its own, hence
        // the mapping.
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    /// Replaces the text of @p field by typing, then presses Return.
    void retypeAndAccept(QQuickItem *field, const QString &text) const
    {
        QVERIFY(field);
        field->forceActiveFocus();
        // Selecting all and deleting by key makes the field see an edit by the user, not a
        // property write, and leaves nothing of the old text in front of the new.
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window(), Qt::Key_Backspace);
        typeText(window(), text);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    /// Opens the sharing page of the synced item @p relativePath and waits until its shares are
    /// listed.
    [[nodiscard]] bool open(const QString &relativePath)
    {
        // The dot decides the type: "Documents/a.txt" becomes a file, "Photos" a folder. A folder
        // with a dot anywhere in its path would be recorded as a file.
        const bool isFolder = !relativePath.contains(QLatin1Char('.'));
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = isFolder ? ItemTypeDirectory : ItemTypeFile;
        record._fileId = "00000001instance";
        // The journal has to know the path before the page is created, so a failed write ends
        // open() without loading anything.
        if (!f->folder->journalDb().setFileRecord(record))
            return false;

        _fileDetails = std::make_unique<QQmlPropertyMap>();
        // The last part of the path: "Documents/a.txt" gives "a.txt", and "Photos", without a
        // slash, gives itself.
        _fileDetails->insert(QStringLiteral("name"), relativePath.section(QLatin1Char('/'), -1));
        _fileDetails->insert(QStringLiteral("iconUrl"), QStringLiteral("image://tray-image-provider/:/fileicon") + f->localPath(relativePath));
        _fileDetails->insert(QStringLiteral("isFolder"), isFolder);
        // Required properties must have their values when the window is created, so they are
        // passed along with the source. The object names "stack" and "shareView" are the ones
        // waitUsable() and shareView() search for.
        const bool opened = _quick->openQml(R"(
            import QtQuick
            import QtQuick.Controls
            import "qrc:/qml/src/gui/filedetails"
            ApplicationWindow {
                id: window
                required property var accountState
                required property string localPath
                required property var fileDetails
                width: 420; height: 640
                StackView {
                    id: stack
                    objectName: "stack"
                    anchors.fill: parent
                    initialItem: ShareView {
                        objectName: "shareView"
                        rootStackView: stack
                        accountState: window.accountState
                        localPath: window.localPath
                        fileDetails: window.fileDetails
                        horizontalPadding: 10
                    }
                }
            })",
                                              {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(f->state.data())},
                                               {QStringLiteral("localPath"), f->localPath(relativePath)},
                                               {QStringLiteral("fileDetails"), QVariant::fromValue<QObject *>(_fileDetails.get())}});
        // This tells only that loading has ended. Tests that seed shares and need their rows wait
        // for those rows as well.
        return opened && QTest::qWaitFor([this] { return !loading(); }, 10000);
    }

    /// The row of the share list that shows @p text.
    QQuickItem *row(const QString &text) const
    {
        // The whole text must match, case included: "Share link" does not find "Share link
        // (Board)". The label's parent is returned because button() searches below it for the
        // controls of the same row; if two rows show the same text, the first one found wins.
        const auto labels = _quick->items(QStringLiteral("shareText"));
        for (QQuickItem *label : labels) {
            if (label->property("text").toString() == text)
                return label->parentItem();
        }
        return nullptr;
    }
    // Object names such as "moreButton" repeat from row to row, so the search starts at the row
    // and not at the window. The result is null both for a missing row and for a missing button,
    // which lets tests use it directly as a wait condition.
    QQuickItem *button(const QString &rowText, const QString &name) const
    {
        QQuickItem *found = row(rowText);
        return found ? firstQuickItemNamed(found, name) : nullptr;
    }

    /// The one share the server holds, once it satisfies @p condition.
    template <typename Condition>
    [[nodiscard]] bool waitForServerShare(Condition condition) const
    {
        // The size is tested first, so constFirst() is not reached on an empty list. With no
        // share, or with two, the condition is not asked and the wait runs into its 10 seconds.
        return QTest::qWaitFor([&] { return f->sharing()->shares().size() == 1 && condition(f->sharing()->shares().constFirst()); }, 10000);
    }

    /// Waits until the page's control @p name is shown and can be used, and no page moves.
    [[nodiscard]] bool waitUsable(const QString &name) const
    {
        // The item is looked up anew at every poll, as it may appear or be replaced during the
        // wait. While the stack is busy its pages are still sliding, and a click aimed at an
        // item's present centre could miss it.
        return QTest::qWaitFor([&] {
            QQuickItem *found = item(name);
            return found && found->isVisible() && found->isEnabled() && !item(QStringLiteral("stack"))->property("busy").toBool();
        }, 10000);
    }

    /// With VYN_SHARING_SCREENSHOTS set, a picture of the window as "sharing-NAME.png" in that
    /// directory (for the screenshot script).
    void saveScreenshot(const QString &name) const
    {
        // An unset variable reads as an empty string, so an ordinary run leaves here without the
        // delay below.
        const QString directory = qEnvironmentVariable("VYN_SHARING_SCREENSHOTS");
        if (directory.isEmpty())
            return;
        QTest::qWait(300); // let transitions and busy indicators settle
        // The directory must exist already: saving does not create it, and a failed save fails the
        // test.
        QVERIFY(window()->grabWindow().save(directory + QStringLiteral("/sharing-") + name + QStringLiteral(".png")));
    }

    // The form in which expiry dates are seeded and compared: month and day padded to two digits,
    // the time always midnight.
    static QString serverDate(const QDate &date) { return date.toString(QStringLiteral("yyyy-MM-dd 00:00:00")); }

private Q_SLOTS:
    // Once is enough for all tests, as QML types are registered for the whole process; it has to
    // come before the first openQml().
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        f = std::make_unique<ShareModelFixture>();
        QVERIFY(f->start());
        _quick = std::make_unique<QuickWindowFixture>();
        // The providers of the tray's engine, which shows this page.
        _quick->engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        // The engine takes ownership of its providers, hence the plain new. They are added before
        // open() so that the page's image addresses resolve from the first load.
        _quick->engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    }

    // The order matters. The warnings are copied out while the window fixture still exists, the
    // window goes before the map and the account state its page refers to, and the check comes
    // last, because a failing QVERIFY2 returns at once and would leave the rest standing.
    void cleanup()
    {
        const QByteArray warnings = _quick->warningText();
        _quick.reset();
        _fileDetails.reset();
        f.reset();
        QVERIFY2(warnings.isEmpty(), warnings.constData());
    }

    void listsALinkShareAndAUserShare()
    {
        // A share_type of 3 makes a link share, and its label appears in the row as "Share link
        // (Board review)". The second share overrides nothing but the note; the fixture's defaults
        // make it the one shown as "Bob".
        f->addShare(QStringLiteral("/Documents/a.txt"), {{"share_type", 3}, {"token", "tok"}, {"label", "Board review"},
                                                         {"share_with", QJsonValue::Null}, {"share_with_displayname", QJsonValue::Null},
                                                         {"expiration", serverDate(QDate::currentDate().addDays(14))}});
        f->addShare(QStringLiteral("/Documents/a.txt"), {{"note", "The figures of the last quarter"}});
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        QVERIFY(QTest::qWaitFor([&] { return row(QStringLiteral("Bob")) && row(QStringLiteral("Share link (Board review)")); }, 10000));
        QVERIFY(button(QStringLiteral("Share link (Board review)"), QStringLiteral("copyLinkButton"))->isVisible());
        // The create button is part of this row too, only hidden. It has to be found, since the
        // result is dereferenced, and its visibility is what tells the two states apart.
        QVERIFY(!button(QStringLiteral("Share link (Board review)"), QStringLiteral("createLinkButton"))->isVisible());
        QVERIFY(button(QStringLiteral("Bob"), QStringLiteral("moreButton"))->isVisible());
        QVERIFY(button(QStringLiteral("Internal link"), QStringLiteral("copyLinkButton"))->isVisible());
        QVERIFY(!row(QStringLiteral("Link share"))); // no offer to create a link while there is one
        saveScreenshot(QStringLiteral("tab"));

        click(button(QStringLiteral("Bob"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("noteTextArea")));
        QCOMPARE(item(QStringLiteral("noteTextArea"))->property("text").toString(), QStringLiteral("The figures of the last quarter"));
        QVERIFY(item(QStringLiteral("noteEnabledCheckBox"))->property("checked").toBool());
        saveScreenshot(QStringLiteral("user-share"));
        click(item(QStringLiteral("closeShareDetailsButton")));
        // The list must be back and at rest before the next row is clicked.
        QVERIFY(waitUsable(QStringLiteral("sharesListView")));

        click(button(QStringLiteral("Share link (Board review)"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("expireDateField")));
        // The field holds the bare label, without the "Share link (...)" that the row puts around
        // it.
        QCOMPARE(item(QStringLiteral("linkShareLabelTextField"))->property("text").toString(), QStringLiteral("Board review"));
        saveScreenshot(QStringLiteral("link-share"));
    }

    // One share goes through its whole life here, each step starting from the state the last one
    // left. Every change is confirmed on the server's copy, and the page is waited for wherever
    // the next input needs it.
    void createsChangesAndRemovesALinkShare()
    {
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        QVERIFY(shareView()->property("sharingPossible").toBool());

        click(button(QStringLiteral("Link share"), QStringLiteral("createLinkButton")));
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("share_type")).toInt() == 3; }));
        // The server holds the share before its answer has reached the page, so the row needs a
        // wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return !loading() && button(QStringLiteral("Share link"), QStringLiteral("moreButton")); }, 10000));

        // The link goes to the clipboard from the row.
        const QString token = f->sharing()->shares().constFirst().value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        click(button(QStringLiteral("Share link"), QStringLiteral("copyLinkButton")));
        // The token comes from the server's copy, not from the page. Only the end of the link is
        // compared, which leaves the server's base address out of the check.
        QVERIFY2(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/s/") + token), qPrintable(QGuiApplication::clipboard()->text()));
        QCOMPARE(button(QStringLiteral("Share link"), QStringLiteral("copyLinkButton"))->property("text").toString(), QStringLiteral("Copied!"));

        click(button(QStringLiteral("Share link"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("linkShareLabelTextField")));

        retypeAndAccept(item(QStringLiteral("linkShareLabelTextField")), QStringLiteral("Team link"));
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("label")).toString() == QLatin1String("Team link"); }));
        // The page shows the relabelled share again once the server has answered.
        QVERIFY(waitUsable(QStringLiteral("linkShareLabelTextField")));
        QCOMPARE(item(QStringLiteral("linkShareLabelTextField"))->property("text").toString(), QStringLiteral("Team link"));

        click(item(QStringLiteral("hideDownloadCheckBox")));
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("hide_download")).toInt() == 1; }));

        click(item(QStringLiteral("passwordProtectEnabledCheckBox")));
        QVERIFY(waitUsable(QStringLiteral("passwordTextField")));
        QVERIFY(waitUsable(QStringLiteral("passwordProtectEnabledCheckBox")));
        // Emptied once both controls are usable again, so the parameters found below were sent by
        // the password entry and not by ticking the box.
        f->server.clearRequests();
        retypeAndAccept(item(QStringLiteral("passwordTextField")), QStringLiteral("Correct-Horse-9"));
        // The password is looked for in the request that carried it, unlike the other changes,
        // which are read back from the stored share.
        QVERIFY(QTest::qWaitFor([&] { return f->lastParams().contains(QStringLiteral("password=Correct-Horse-9")); }, 10000));
        QVERIFY(waitUsable(QStringLiteral("passwordTextField")));

        click(item(QStringLiteral("expireDateEnabledCheckBox")));
        // Ticking the box is enough to give the share a date; until then the value is not a
        // string. The typed date then replaces this first one.
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("expiration")).isString(); }));
        QVERIFY(waitUsable(QStringLiteral("expireDateField")));
        // Nine days ahead lies within what the field accepts, which starts tomorrow. It is typed
        // in the locale's short format but must arrive in the form of serverDate().
        const QDate expiry = QDate::currentDate().addDays(9);
        retypeAndAccept(item(QStringLiteral("expireDateField")), expiry.toString(QLocale().dateFormat(QLocale::ShortFormat)));
        QVERIFY(waitForServerShare([&](const QJsonObject &share) { return share.value(QStringLiteral("expiration")).toString() == serverDate(expiry); }));

        click(item(QStringLiteral("noteEnabledCheckBox")));
        QQuickItem *note = item(QStringLiteral("noteTextArea"));
        // The text area appears at once when the box is ticked, with no answer from the server to
        // wait for. Nothing is sent until the button in its submitButton property is clicked, so
        // retypeAndAccept() with its Return key is not used here.
        QVERIFY(note && note->isVisible());
        note->forceActiveFocus();
        typeText(window(), QStringLiteral("Read me"));
        click(note->property("submitButton").value<QQuickItem *>());
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("note")).toString() == QLatin1String("Read me"); }));

        click(item(QStringLiteral("unshareButton")));
        // Removal is complete when the share is gone from the server, the page is idle and the
        // details page has left the window together with its button.
        QVERIFY(QTest::qWaitFor([&] { return f->sharing()->shares().isEmpty() && !loading() && !item(QStringLiteral("unshareButton")); }, 10000));
        // Without a link share the row offering to create one returns, the counterpart of the
        // check in listsALinkShareAndAUserShare().
        QVERIFY(QTest::qWaitFor([&] { return button(QStringLiteral("Link share"), QStringLiteral("createLinkButton")) != nullptr; }, 10000));
    }

    void createsChangesAndRemovesAUserShare()
    {
        // A folder this time, as the name has no dot; the details page then offers a choice of
        // modes, checked further down.
        QVERIFY(open(QStringLiteral("Photos")));
        QQuickItem *search = item(QStringLiteral("shareeSearchField"));
        QVERIFY(search && search->isEnabled());
        search->forceActiveFocus();
        typeText(window(), QStringLiteral("bo"));
        QVERIFY(QTest::qWaitFor([&] { return item(QStringLiteral("shareeListView")) && item(QStringLiteral("shareeListView"))->property("count").toInt() == 2; }, 10000));
        QVERIFY(search->property("suggestionsPopup").value<QObject *>()->property("visible").toBool());
        // The keyboard picks the first recipient.
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Return);
        // The server knows the recipient by the id "bob", while the page's row shows the name
        // "Bob". A share_type of 0 is a share with a user.
        QVERIFY(waitForServerShare([](const QJsonObject &share) {
            return share.value(QStringLiteral("share_type")).toInt() == 0 && share.value(QStringLiteral("share_with")).toString() == QLatin1String("bob");
        }));
        // Choosing a recipient empties the field, so the next search can be typed without clearing
        // it first.
        QCOMPARE(search->property("text").toString(), QString());
        QVERIFY(QTest::qWaitFor([&] { return !loading() && button(QStringLiteral("Bob"), QStringLiteral("moreButton")); }, 10000));

        // Bob now holds a share: the search leaves him out.
        search->forceActiveFocus();
        typeText(window(), QStringLiteral("bob"));
        // The count covers the whole test: one request for "bo" and one for "bob", not one for
        // each key. The fetch must also be over, or the list could still show the earlier result.
        QVERIFY(QTest::qWaitFor([&] { return f->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees")).size() == 2
                                             && !search->property("isShareeFetchOngoing").toBool(); }, 10000));
        // One other recipient matches "bob" as well, so the list is not empty.
        QCOMPARE(item(QStringLiteral("shareeListView"))->property("count").toInt(), 1);
        QTest::keyClick(window(), Qt::Key_Escape);
        // With Escape above, this puts the search away before the click on Bob's row.
        search->setProperty("text", QString());

        click(button(QStringLiteral("Bob"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("uploadAndEditingRadioButton")));
        QVERIFY(!item(QStringLiteral("allowEditingCheckBox"))->isVisible()); // a folder: the modes instead
        // Password and label belong to link shares. For a user share their controls exist but stay
        // hidden, so the test asks for visibility and not for absence.
        QVERIFY(!item(QStringLiteral("passwordProtectEnabledCheckBox"))->isVisible());
        QVERIFY(!item(QStringLiteral("linkShareLabelTextField"))->isVisible());

        click(item(QStringLiteral("viewOnlyRadioButton")));
        // The permissions are a set of bits, and view only has to clear the one worth 2: with 31
        // the result is 2 and the wait goes on, with 17 it is 0 and the wait ends.
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return (share.value(QStringLiteral("permissions")).toInt() & 2) == 0; }));
        QVERIFY(waitUsable(QStringLiteral("allowResharingCheckBox")));
        // Read before the click, so that the check does not depend on how the box starts out. If
        // it was checked, bit 16 must disappear: 15 & 16 gives 0, which differs from true. If it
        // was not, the bit must appear.
        const bool resharing = item(QStringLiteral("allowResharingCheckBox"))->property("checked").toBool();
        click(item(QStringLiteral("allowResharingCheckBox")));
        QVERIFY(waitForServerShare([&](const QJsonObject &share) { return bool(share.value(QStringLiteral("permissions")).toInt() & 16) != resharing; }));

        click(item(QStringLiteral("noteEnabledCheckBox")));
        QQuickItem *note = item(QStringLiteral("noteTextArea"));
        note->forceActiveFocus();
        typeText(window(), QStringLiteral("Holiday photos"));
        click(note->property("submitButton").value<QQuickItem *>());
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("note")).toString() == QLatin1String("Holiday photos"); }));
        QVERIFY(waitUsable(QStringLiteral("noteEnabledCheckBox")));
        // Unchecking with a note sends an empty one.
        click(item(QStringLiteral("noteEnabledCheckBox")));
        // A null or missing note also reads as an empty string here. The check has meaning only
        // because the note was seen on the server before the box was unticked.
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("note")).toString().isEmpty(); }));

        click(item(QStringLiteral("expireDateEnabledCheckBox")));
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("expiration")).isString(); }));

        click(item(QStringLiteral("closeShareDetailsButton")));
        // The details page must be gone before the list is used; Bob's details are then opened
        // afresh, and the share is removed from there.
        QVERIFY(QTest::qWaitFor([&] { return !item(QStringLiteral("closeShareDetailsButton")); }, 10000));
        click(button(QStringLiteral("Bob"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("unshareButton")));
        click(item(QStringLiteral("unshareButton")));
        QVERIFY(QTest::qWaitFor([&] { return f->sharing()->shares().isEmpty() && !loading() && !row(QStringLiteral("Bob")); }, 10000));
    }

    // Input that leaves the share as it is must not reach the server. Controls that stay enabled
    // right after the input show it for label, password and note, and an empty request log shows
    // it for the date.
    void unchangedInputSendsNothing()
    {
        // On a link share a value in share_with means that it has a password, which is why the
        // password field is there below without its box being ticked.
        f->addShare(QStringLiteral("/Documents/a.txt"), {{"share_type", 3}, {"token", "tok"}, {"label", "Board"},
                                                         {"share_with", "hash-of-a-password"}, {"share_with_displayname", QJsonValue::Null}});
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        QVERIFY(QTest::qWaitFor([&] { return button(QStringLiteral("Share link (Board)"), QStringLiteral("moreButton")); }, 10000));
        click(button(QStringLiteral("Share link (Board)"), QStringLiteral("moreButton")));
        QVERIFY(waitUsable(QStringLiteral("passwordTextField")));
        f->server.clearRequests();

        // The same label, the password's placeholder bullets, a note opened and closed empty.
        retypeAndAccept(item(QStringLiteral("linkShareLabelTextField")), QStringLiteral("Board"));
        QQuickItem *password = item(QStringLiteral("passwordTextField"));
        password->forceActiveFocus();
        password->setProperty("text", QStringLiteral("●●●●●●●●●●")); // no key clicks beyond Latin-1
        QTest::keyClick(window(), Qt::Key_Return);
        click(item(QStringLiteral("noteEnabledCheckBox")));
        QVERIFY(item(QStringLiteral("noteTextArea"))->isVisible());
        click(item(QStringLiteral("noteEnabledCheckBox")));
        QVERIFY(!item(QStringLiteral("noteTextArea"))->isVisible());
        for (const char *field : {"linkShareLabelTextField", "passwordTextField", "noteEnabledCheckBox"})
            QVERIFY2(item(QString::fromLatin1(field))->isEnabled(), field); // nothing waits for the server

        // Expiry from tomorrow on only.
        click(item(QStringLiteral("expireDateEnabledCheckBox")));
        QVERIFY(waitUsable(QStringLiteral("expireDateField")));
        // Ticking the box does send a date, so the log is emptied after that answer; the last
        // check covers the date typed next.
        f->server.clearRequests();
        QQuickItem *date = item(QStringLiteral("expireDateField"));
        // Today is one day too early: the field must refuse it and keep its submit button
        // disabled.
        retypeAndAccept(date, QDate::currentDate().toString(QLocale().dateFormat(QLocale::ShortFormat)));
        QVERIFY(!date->property("submitButton").value<QQuickItem *>()->isEnabled());
        // That something does not happen cannot be waited for, so a request sent by mistake gets
        // 200 ms to show up.
        QTest::qWait(200);
        // The message names the first unexpected request by method, path and body. The inner test
        // for an empty list keeps constFirst() valid if the message is also built when the check
        // passes.
        QVERIFY2(f->server.requests().isEmpty(), qPrintable(f->server.requests().isEmpty() ? QString() : f->server.requests().constFirst().method + QLatin1Char(' ') + f->server.requests().constFirst().path + QLatin1Char(' ') + QString::fromUtf8(f->server.requests().constFirst().body)));
    }

    void serverErrorsGatherInTheErrorBox()
    {
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        // Limited to POST, so creating a share fails while listing by GET still works. The text
        // expected in the box is the message inside the answer's body, not the status 500.
        f->server.addFault(ServerFault::status(500, TestServer::ocsJson(996, QStringLiteral("Server down"), QJsonObject()))
                               .on("POST", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares")));
        QQuickItem *errorBox = item(QStringLiteral("shareErrorBox"));
        QVERIFY(!errorBox->isVisible());

        for (int attempt = 1; attempt <= 2; ++attempt) {
            click(button(QStringLiteral("Link share"), QStringLiteral("createLinkButton")));
            // In the second round the box is visible from the start, so the end of loading is what
            // marks the new failure.
            QVERIFY(QTest::qWaitFor([&] { return errorBox->isVisible() && !loading(); }, 10000));
            // Messages are added, not replaced: one occurrence after the first attempt, two after
            // the second, with a blank line between them.
            QCOMPARE(errorBox->property("text").toString().count(QStringLiteral("Server down")), attempt);
        }
        QVERIFY(errorBox->property("text").toString().contains(QStringLiteral("\n\n")));
        click(firstQuickItemNamed(errorBox, QStringLiteral("errorBoxCloseButton")));
        QVERIFY(!errorBox->isVisible());
        // Closing the box also empties it, so a later error would not bring the old ones back.
        QCOMPARE(errorBox->property("text").toString(), QString());
    }

    void asksForAPasswordWhenTheServerDemandsOne()
    {
        f->sharing()->setLinkPasswordEnforced(true);
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        // A dialog is a QObject but not a QQuickItem, so item() cannot return it and the search
        // goes through the page's object tree.
        auto *dialog = qobject_cast<QObject *>(shareView()->findChild<QObject *>(QStringLiteral("sharePasswordDialog")));
        QVERIFY(dialog);

        // Cancel: nothing is made and the list is usable again.
        click(button(QStringLiteral("Link share"), QStringLiteral("createLinkButton")));
        // "opened" turns true only when the opening transition has finished, and "visible" turns
        // false only after the closing one. Each wait uses the property that marks the end of its
        // movement.
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 10000));
        QQuickItem *password = item(QStringLiteral("sharePasswordField"));
        // Kept for comparison with the password offered when the dialog opens again.
        const QString generated = password->property("text").toString();
        QVERIFY(generated.size() >= 24);
        // Called by name, as the dialog is known here only as a QObject.
        QMetaObject::invokeMethod(dialog, "reject");
        QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool() && !loading(); }, 10000));
        QVERIFY(f->sharing()->shares().isEmpty());

        // OK: a new password each time, and the link share is made with it.
        click(button(QStringLiteral("Link share"), QStringLiteral("createLinkButton")));
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 10000));
        QVERIFY(password->property("text").toString() != generated);
        f->server.clearRequests();
        password->forceActiveFocus();
        // The field is left untouched, so Return accepts the password that was generated for it.
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(waitForServerShare([](const QJsonObject &share) { return share.value(QStringLiteral("share_type")).toInt() == 3; }));
        QVERIFY(QTest::qWaitFor([&] { return !loading(); }, 10000));
    }

    void namesWhoSharedTheItemWithTheUser()
    {
        f->sharing()->addSharedWithMe(QStringLiteral("/Photos"), QStringLiteral("<i>carol</i>"), 31);
        QVERIFY(open(QStringLiteral("Photos")));
        QVERIFY(QTest::qWaitFor([&] { return _quick->shown(QStringLiteral("shareOwnerLine")); }, 10000));
        // The owner's name comes from the server: shown as it is, never as markup.
        QQuickItem *owner = item(QStringLiteral("shareOwnerLabel"));
        QCOMPARE(owner->property("text").toString(), QStringLiteral("Shared with you by <i>carol</i>"));
        // Needed besides the text, because the text property returns the same string whether or
        // not the label renders it as markup. The QML value for plain text equals Qt::PlainText,
        // so the two compare as numbers.
        QCOMPARE(owner->property("textFormat").toInt(), int(Qt::PlainText));
    }

    void saysWhenSharingIsNotPossible()
    {
        // Replaced before open(), so the page is created with sharing already switched off.
        f->setCapabilities(QJsonObject{{QStringLiteral("api_enabled"), false}});
        QVERIFY(open(QStringLiteral("Documents/a.txt")));
        QVERIFY(QTest::qWaitFor([&] { return _quick->shown(QStringLiteral("sharingDisabledNotice")); }, 10000));
        QVERIFY(!_quick->shown(QStringLiteral("shareeSearchField")));
        // Stricter than the line above: the search field may exist as long as it is not shown, but
        // the list must not exist at all.
        QVERIFY(!item(QStringLiteral("sharesListView")));
    }
};

VYN_TEST_CLASS(TestShareView)
#include "testshareview.moc"
