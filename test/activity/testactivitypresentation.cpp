/*
 * Tests how an Activity becomes what a row or preview shows: the group it belongs to, its symbol,
 * its action buttons, and its title and subtitle. Two small helpers build bare objects, and the
 * tests then fill in the fields a case depends on, so a field left alone takes part with its
 * default value. Some tests are driven by tables of rows. Others change one object step by step,
 * so the order of their statements matters. Activities are built directly here, without an account
 * or JSON.
 */
#include "testregistry.h"
#include "activitytestutils.h"

#include "activity/activitydata.h"

#include <QTest>

using namespace Vyn;

namespace {

// The path defaults to empty because users, calendars and events are named without one. Fields not
// set here keep their defaults.
RichSubjectParameter parameter(const QString &type, const QString &name, const QString &path = {})
{
    RichSubjectParameter p;
    p.type = type;
    p.name = name;
    p.path = path;
    return p;
}

// A status of 0 stands for "no status" in the rows below, so tests that don't care about it can
// leave it out.
Activity ofType(Activity::Type type, int syncItemStatus = 0)
{
    Activity a;
    a.type = type;
    a.syncItemStatus = syncItemStatus;
    return a;
}

} // namespace

// Qt Test runs the private slots as tests and takes a slot's rows from the slot of the same name
// plus _data. Renaming one of a pair without the other leaves the test without its columns, and
// its QFETCH calls fail.
class TestActivityPresentation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The enum values are cast to int because the column is declared as int, and Qt Test asserts
    // when a streamed value has another type than its column. No row sets more than one of the
    // three flags, so an activity lands in one group or in none.
    void rowPredicates_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("syncIssue");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("notification");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("synced item, success") << int(Activity::SyncFileItemType) << 13 << false << true << false << "doc";
        QTest::newRow("synced item, no status") << int(Activity::SyncFileItemType) << 0 << false << true << false << "doc";
        QTest::newRow("conflict") << int(Activity::SyncFileItemType) << 4 << true << false << false << "exclamationmark.triangle";
        // Status 5 counts as a sync issue just like status 4, yet it keeps the plain document
        // symbol. The symbol therefore can't be derived from isSyncIssue() alone.
        QTest::newRow("ignored item") << int(Activity::SyncFileItemType) << 5 << true << false << false << "doc";
        // This type is an issue even with status 0, whereas a sync item with status 0 is an
        // ordinary recent entry.
        QTest::newRow("sync result") << int(Activity::SyncResultType) << 0 << true << false << false << "exclamationmark.triangle";
        QTest::newRow("server activity") << int(Activity::ActivityType) << 0 << false << true << false << "doc";
        QTest::newRow("notification") << int(Activity::NotificationType) << 0 << false << false << true << "bell";
        QTest::newRow("open settings") << int(Activity::OpenSettingsNotificationType) << 0 << false << false << true << "bell";
        // The two placeholder types belong to none of the groups, which keeps them out of both
        // previews and out of the issues.
        QTest::newRow("fetching") << int(Activity::DummyFetchingActivityType) << 0 << false << false << false << "clock";
        QTest::newRow("more available") << int(Activity::DummyMoreActivitiesAvailableType) << 0 << false << false << false << "clock";
    }

    void rowPredicates()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(bool, syncIssue);
        QFETCH(bool, recent);
        QFETCH(bool, notification);
        QFETCH(QString, symbol);
        const Activity a = ofType(Activity::Type(type), status);
        QCOMPARE(a.isSyncIssue(), syncIssue);
        QCOMPARE(a.isRecentActivityPreviewCandidate(), recent);
        QCOMPARE(a.isNotificationPreviewCandidate(), notification);
        QCOMPARE(a.recentActivitySystemIconName(), symbol);
    }

    // The expected symbol depends on type, object type and kind together, so these rows mix them
    // to show which one wins.
    void systemSymbolsByKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("deleted item") << int(Activity::SyncFileItemType) << "" << "file_deleted" << "trash";
        QTest::newRow("renamed item") << int(Activity::SyncFileItemType) << "" << "file_renamed" << "pencil";
        // The object type outranks the kind: "file_deleted" would give "trash", as it does for
        // "files" two rows below, but a calendar keeps its own symbol.
        QTest::newRow("calendar") << int(Activity::ActivityType) << "calendar" << "file_deleted" << "calendar";
        QTest::newRow("room") << int(Activity::ActivityType) << "room" << "" << "message";
        QTest::newRow("deleted on server") << int(Activity::ActivityType) << "files" << "file_deleted" << "trash";
        // The number 7 is cast to the enum unchecked, and the lookup has to end in the "doc"
        // fallback.
        QTest::newRow("unknown type") << 7 << "" << "" << "doc";
    }

    void systemSymbolsByKind()
    {
        QFETCH(int, type);
        QFETCH(QString, objectType);
        QFETCH(QString, kind);
        QFETCH(QString, symbol);
        Activity a = ofType(Activity::Type(type));
        a.objectType = objectType;
        a.activityKind = kind;
        QCOMPARE(a.recentActivitySystemIconName(), symbol);
    }

    void dismissable()
    {
        Activity a = ofType(Activity::NotificationType);
        // Without links a notification can't be dismissed. One link is enough to change that, even
        // though its verb is "WEB" and not "DELETE".
        QVERIFY(!a.isDismissableActivity());
        a.links = {Test::makeActivityLink(QStringLiteral("Open"), "WEB")};
        QVERIFY(a.isDismissableActivity());
        // These statuses block dismissal although the link is still there, so the status check
        // takes precedence over the links.
        for (int status : {4, 8, 9, 10}) {
            a.syncItemStatus = status;
            QVERIFY2(!a.isDismissableActivity(), qPrintable(QString::number(status)));
        }
        // The status is compared with its sign: 4 blocks dismissal, -4 does not.
        a.syncItemStatus = -4;
        QVERIFY(a.isDismissableActivity());
    }

    // Each entry pairs a link's position in the list with its data. The limit is the last position
    // examined, not the number of entries: 3 yields positions 0 to 3, and 0 still yields one
    // entry. A negative limit means no limit, so all six links come back.
    void actionMetadataExaminesUpToMaxCount()
    {
        Activity a = ofType(Activity::NotificationType);
        for (int i = 0; i < 6; ++i)
            a.links.append(Test::makeActivityLink(QStringLiteral("L%1").arg(i), "GET"));
        QList<int> positions;
        for (const auto &entry : a.activityActionMetadata(3))
            positions.append(entry.first);
        QCOMPARE(positions, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(a.activityActionMetadata(-1).size(), 6);
        QCOMPARE(a.activityActionMetadata(0).size(), 1);

        // Skipped links still count as examined.
        a.links[1].label.clear();
        // The list is reused, so the positions of the first pass have to go before the second one
        // is collected.
        positions.clear();
        for (const auto &entry : a.activityActionMetadata(3))
            positions.append(entry.first);
        // Position 1 has lost its label and drops out, but position 4 does not move up to replace
        // it. The numbers remain positions in links, so they can still be used to index it.
        QCOMPARE(positions, (QList<int>{0, 2, 3}));
    }

    void notificationPreviewActions()
    {
        Activity chat = ofType(Activity::NotificationType);
        chat.objectType = QStringLiteral("chat");
        chat.links = {Test::makeActivityLink(QStringLiteral("Open"), "WEB"), Test::makeActivityLink(QStringLiteral("Delete"), "DELETE")};
        // For a chat both links disappear, and what remains is the general dismissal. Its index of
        // -1 is no position in links, so code handling a "dismiss" action must not look up a link
        // with it.
        const QVariantList onlyDismiss = chat.notificationPreviewActions();
        QCOMPARE(onlyDismiss.size(), 1);
        QCOMPARE(onlyDismiss.first().toMap(),
            (QVariantMap{{"label", "Dismiss"}, {"actionType", "dismiss"}, {"actionIndex", -1}, {"verb", "DELETE"}}));

        Activity share = ofType(Activity::NotificationType);
        share.objectType = QStringLiteral("remote_share");
        // Here all three links survive in their order and the dismissal is appended last, which
        // makes four. "REPLY" opens the activities view instead of being triggered directly, while
        // "DELETE" and "POST" become triggers or keep their link position, such as 2 for "Accept".
        share.links = {Test::makeActivityLink(QStringLiteral("Reply"), "REPLY"), Test::makeActivityLink(QStringLiteral("Decline"), "DELETE"), Test::makeActivityLink(QStringLiteral("Accept"), "POST")};
        const QVariantList actions = share.notificationPreviewActions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions.at(0).toMap(), (QVariantMap{{"label", "Reply"}, {"actionType", "openActivities"}, {"actionIndex", 0}, {"verb", "REPLY"}}));
        QCOMPARE(actions.at(1).toMap().value("actionType"), QVariant("trigger"));
        QCOMPARE(actions.at(2).toMap().value("actionIndex"), QVariant(2));
        QCOMPARE(actions.at(3).toMap().value("actionType"), QVariant("dismiss"));

        // A conflict row offers its fix but no dismissal.
        Activity conflict = ofType(Activity::SyncFileItemType, 4);
        conflict.links = {Test::makeActivityLink(QStringLiteral("Fix"), "FIX_CONFLICT_LOCALLY")};
        QCOMPARE(conflict.notificationPreviewActions().size(), 1);
        // An empty verb leaves the key out of the map instead of storing an empty string, so
        // readers have to cope with its absence.
        QVERIFY(!Activity::notificationPreviewAction(QStringLiteral("x"), QStringLiteral("trigger"), 0, {}).contains(QStringLiteral("verb")));
    }

    // The label is the trimmed text after the last slash: "  /A/b.txt  " gives "b.txt". When
    // nothing follows the last slash, as in "/A/", the whole text is kept so that the label does
    // not become empty.
    void compactTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("file in folder") << "  /A/b.txt  " << "b.txt";
        QTest::newRow("trailing slash") << "/A/" << "/A/";
        QTest::newRow("dot") << "." << ".";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("plain name") << "Ann" << "Ann";
    }

    void compactTexts()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QCOMPARE(Activity::compactPathLabel(path), label);
    }

    // The fields are filled from weakest to strongest on one object: message, then subject, then
    // rich text. Each step must override the one before, so setting them in another order would
    // hide the fallbacks.
    void subjectTexts()
    {
        Activity a = ofType(Activity::NotificationType);
        a.message = QStringLiteral("m");
        QCOMPARE(a.compactNotificationTitle(), QStringLiteral("m"));
        a.subject = QStringLiteral("s");
        QCOMPARE(a.compactNotificationTitle(), QStringLiteral("s"));
        QCOMPARE(a.activitySubjectText(), QStringLiteral("s"));
        a.richSubjectText = QStringLiteral("r");
        QCOMPARE(a.compactNotificationTitle(), QStringLiteral("r"));
        QCOMPARE(a.activitySubjectText(), QStringLiteral("r"));
        // Tabs and line breaks count as blanks: runs of them shrink to one space, and the ends are
        // trimmed.
        QCOMPARE(Activity::normalizedPreviewText(QStringLiteral("  a \t\n b  c ")), QStringLiteral("a b c"));
    }

    void recentActivityTitleFromRichFile()
    {
        Activity a = ofType(Activity::ActivityType);
        // The double space in template and text is deliberate, as the subtitle must come out with
        // a single one.
        a.richSubjectTemplate = QStringLiteral("{user}  changed {file}");
        a.richSubjectText = QStringLiteral("Ann  changed x.odt");
        a.subjectRichParameters = {
            {QStringLiteral("file"), QVariant::fromValue(parameter(QStringLiteral("file"), QStringLiteral("x.odt"), QStringLiteral("/Docs/x.odt")))},
            {QStringLiteral("user"), QVariant::fromValue(parameter(QStringLiteral("user"), QStringLiteral("Ann")))},
        };
        const ActivityPreviewText text = a.recentActivityPreviewText();
        QCOMPARE(text.title, QStringLiteral("x.odt"));
        // The file already named in the title is cut from the sentence: "Ann  changed x.odt" loses
        // "x.odt", and the remaining blanks are tidied.
        QCOMPARE(text.subtitle, QStringLiteral("Ann changed"));
    }

    void recentActivityTitleChoices()
    {
        // A preview's file name comes first.
        Activity withPreview = ofType(Activity::ActivityType);
        // The first preview has no file name, so the search has to go on to the second. Its folder
        // is dropped: "/p/q.png" becomes "q.png".
        withPreview.previews = {PreviewData{}, PreviewData{}};
        withPreview.previews[1].filename = QStringLiteral("/p/q.png");
        withPreview.subject = QStringLiteral("Shared");
        QCOMPARE(withPreview.recentActivityPreviewText().title, QStringLiteral("q.png"));
        QCOMPARE(withPreview.recentActivityPreviewText().subtitle, QStringLiteral("Shared"));

        // An event wins over a calendar; users are never the object.
        Activity calendar = ofType(Activity::ActivityType);
        // In key order "actor" and "calendar" come before "event", so taking the first entry would
        // fail here. The user sits under the key "actor", so a check for a key named "user" would
        // miss it.
        calendar.subjectRichParameters = {
            {QStringLiteral("calendar"), QVariant::fromValue(parameter(QStringLiteral("calendar"), QStringLiteral("Work")))},
            {QStringLiteral("event"), QVariant::fromValue(parameter(QStringLiteral("event"), QStringLiteral("Standup")))},
            {QStringLiteral("actor"), QVariant::fromValue(parameter(QStringLiteral("user"), QStringLiteral("Ann")))},
        };
        QCOMPARE(calendar.firstRichSubjectPreviewObjectParameter().key, QStringLiteral("event"));
        calendar.subjectRichParameters.remove(QStringLiteral("event"));
        QCOMPARE(calendar.firstRichSubjectPreviewObjectParameter().key, QStringLiteral("calendar"));
        calendar.subjectRichParameters.remove(QStringLiteral("calendar"));
        // With just the user left there is no object, which is reported as a result with an empty
        // key.
        QVERIFY(calendar.firstRichSubjectPreviewObjectParameter().key.isEmpty());

        // A sync item without anything to name it by: subject over message.
        Activity bare = ofType(Activity::SyncFileItemType, 13);
        bare.subject = QStringLiteral("Synced");
        bare.message = QStringLiteral("Uploaded");
        QCOMPARE(bare.recentActivityPreviewText().title, QStringLiteral("Synced"));
        QCOMPARE(bare.recentActivityPreviewText().subtitle, QStringLiteral("Uploaded"));

        // A subtitle equal to the title gives way to the message.
        Activity same = ofType(Activity::SyncFileItemType, 13);
        same.filePath = QStringLiteral("Docs/a.txt");
        same.subject = QStringLiteral("a.txt");
        same.message = QString();
        // The title comes from the last part of filePath and equals the subject. With no message
        // to fall back on, the subtitle stays empty rather than repeat the title.
        QCOMPARE(same.recentActivityPreviewText().title, QStringLiteral("a.txt"));
        QVERIFY(same.recentActivityPreviewText().subtitle.isEmpty());
    }
};

// The moc output is included after the class because it needs the full definition, which exists in
// this source file and in no header.
VYN_TEST_CLASS(TestActivityPresentation)
#include "testactivitypresentation.moc"
