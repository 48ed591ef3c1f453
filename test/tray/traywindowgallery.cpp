// Shows one of the tray's windows with sample content, for the screenshot script, which cannot
// reach these windows through the running client:
//
//   traywindowgallery editlocally|tokendiscovery|resolveconflicts|conflict|activities|activitiesempty|activitieslater|
//                     popup|popuplong|popupsignedout|apps|call|userstatus|userstatusemoji|search|searchnothing|assistant|
//                     fileactions|governancelabels|filedetails
//
// Prints "READY <X window id>" once the window is up and stays until it is ended; for "popup" (the
// tray popup with two accounts and the first one's side panel open) and "apps" (the same with the
// server apps submenu open) "READY x,y,width,height", the part of the screen that shows the panels;
// "popuplong" is "popup" with a long account name and server address, "popupsignedout" the popup
// with the first account signed out by its server. "activitieslater" is "activities" five minutes
// after the rows came in; "filedetails" is the file-details window of a locked, tagged file on its
// activity tab.

#include "galleryready.h"
#include "conflictdialog.h"
#include "hvaccountactionspopup.h"
#include "hvaccountrow.h"
#include "hvactionrow.h"
#include "hvtraypopup.h"
#include "platform/popupkit/stackview.h"
#include "csync/utility.h"
#include "libsync/logger.h"
#include "folderfixture.h"
#include "quorralgui.h"
#include "systray.h"
#include "testfiles.h"
#include "testserver.h"
#include "activitybackend.h"
#include "davtree.h"
#include "csync/syncjournaldb.h"
#include "accountmanager.h"
#include "activity/activitylistmodel.h"
#include "activity/activitydata.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "userstatusbackend.h"
#include "assistantbackend.h"
#include "searchbackend.h"
#include "fileactionsbackend.h"
#include "governancebackend.h"
#include "integration/fileactionsmodel.h"
#include "csync/syncjournaldb.h"
#include "search/unifiedsearchresultslistmodel.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// A conflicted copy of @p baseName in the folder, with its journal record.
Activity addConflict(FolderFixture &fixture, const QString &baseName, const QByteArray &server, const QByteArray &local, qint64 id)
{
    // The date is fixed, so the copy gets the same name in each run and two screenshots can be
    // compared.
    const QString copyName = Utility::makeConflictFileName(baseName, QDateTime(QDate(2024, 5, 14), QTime(9, 41, 0)), QStringLiteral("ann"));
    // The server's bytes go under the original name and the local ones under the conflict name,
    // which is how a conflict looks after a sync. The second write is skipped when the first
    // fails. A failure is only reported: the caller gets its activity either way.
    if (!writeFile(fixture.local(baseName), server) || !writeFile(fixture.local(copyName), local))
        std::fputs("traywindowgallery: could not write the sample files\n", stderr);
    // The record ties the copy to the file it came from. Both paths are relative to the sync
    // folder, not absolute, and stored as UTF-8.
    ConflictRecord record;
    record.path = copyName.toUtf8();
    record.initialBasePath = baseName.toUtf8();
    if (!fixture.folder->journalDb().setConflictRecord(record))
        std::fputs("traywindowgallery: could not write the conflict record\n", stderr);
    // filePath is relative too, so a caller that needs the file on disk passes it through
    // fixture.local(), as the "conflict" case in main() does.
    Activity activity;
    activity.id = id;
    activity.accountDisplayName = QStringLiteral("ann@server");
    activity.folderAlias = fixture.folder->alias();
    activity.filePath = copyName;
    return activity;
}

// Leaves the link's address unset. That does for rows that are just shown; the "call" case sets an
// address on its answer link itself.
ActivityLink sampleLink(const QString &label, const QByteArray &verb, bool primary = false)
{
    ActivityLink link;
    link.label = label;
    link.verb = verb;
    link.primary = primary;
    return link;
}

/// One row of each kind the activities window shows: notifications with actions, a chat with its
/// reply, sync problems with their fixes, synced files and server activities.
ActivityList sampleActivities(const FolderFixture &fixture)
{
    // Taken once, so that the ages of all rows count from the same moment and their order does not
    // depend on how long building them takes.
    const QDateTime now = QDateTime::currentDateTime();
    // Fills what the rows have in common. The age becomes a time in the past: minutesAgo 3 gives
    // now minus 180 seconds. The caller adds the object type, the texts and the links.
    auto row = [&](Activity::Type type, qint64 id, int minutesAgo) {
        Activity a;
        a.type = type;
        a.id = id;
        a.accountId = fixture.account()->id();
        a.accountDisplayName = fixture.account()->displayName();
        a.dateTime = now.addSecs(-60 * minutesAgo);
        return a;
    };
    ActivityList rows;

    // The ages of this row and the chat below, 3 and 12 minutes, agree with the 180 and 720
    // seconds in serveSampleNotifications(). Change both places together, or the row's time jumps
    // when the server's list replaces the local one.
    Activity share = row(Activity::NotificationType, 1, 3);
    share.objectType = QStringLiteral("remote_share");
    share.subject = QStringLiteral("Ann shared the folder \u201cHoliday photos\u201d with you");
    share.message = QStringLiteral("Accept the share to sync it to this computer.");
    share.links = {sampleLink(QStringLiteral("Accept"), "POST", true), sampleLink(QStringLiteral("Decline"), "DELETE")};
    rows.append(share);

    Activity chat = row(Activity::NotificationType, 2, 12);
    chat.objectType = QStringLiteral("chat");
    chat.subject = QStringLiteral("Ann wrote in \u201cTeam\u201d");
    chat.message = QStringLiteral("Lunch at noon?");
    // Token and message id are the two halves of the object_id "team/42" that
    // serveSampleNotifications() sends for the same chat.
    chat.murmelNotificationData.conversationToken = QStringLiteral("team");
    chat.murmelNotificationData.messageId = QStringLiteral("42");
    chat.links = {sampleLink(QStringLiteral("Reply"), "REPLY", true)};
    rows.append(chat);

    // The two sync problems carry ids of their own, -3 and -4, which keeps them apart from each
    // other and from the positive ids of the notifications and server activities.
    Activity conflict = row(Activity::SyncFileItemType, -3, 30);
    conflict.objectType = QStringLiteral("files");
    conflict.syncItemStatus = 4;
    conflict.folderAlias = fixture.folder->alias();
    // Written out by hand; no such file is created on disk. The row is there to be looked at, and
    // a fix started from it would find nothing in the folder.
    conflict.filePath = QStringLiteral("Budget (conflicted copy 2024-05-14 094100).ods");
    conflict.message = conflict.filePath;
    conflict.subject = QStringLiteral("Conflict: the server version was downloaded, the local copy renamed and not uploaded.");
    conflict.links = {sampleLink(QStringLiteral("Resolve conflict"), "FIX_CONFLICT_LOCALLY", true)};
    rows.append(conflict);

    Activity invalid = row(Activity::SyncFileItemType, -4, 45);
    invalid.objectType = QStringLiteral("files");
    invalid.syncItemStatus = 8;
    invalid.folderAlias = fixture.folder->alias();
    invalid.filePath = QStringLiteral("Notes/Plan: Q3.md");
    invalid.message = invalid.filePath;
    invalid.subject = QStringLiteral("The file name contains a character that is not allowed on this system.");
    invalid.links = {sampleLink(QStringLiteral("Rename file"), "RENAME_LOCAL_FILE", true)};
    rows.append(invalid);

    // This row and the two after it all have id 0, so the id does not tell them apart; their
    // messages and times do.
    Activity renamed = row(Activity::SyncFileItemType, 0, 50);
    renamed.objectType = QStringLiteral("files");
    renamed.syncItemStatus = 13;
    renamed.activityKind = QStringLiteral("file_renamed");
    renamed.message = QStringLiteral("You renamed Agenda.txt");
    rows.append(renamed);

    Activity created = row(Activity::SyncFileItemType, 0, 55);
    created.objectType = QStringLiteral("files");
    created.syncItemStatus = 13;
    created.activityKind = QStringLiteral("file_created");
    created.message = QStringLiteral("Synced Harbour.jpg");
    rows.append(created);

    // The long name shows how a row copes with text that is wider than the window.
    Activity longName = row(Activity::SyncFileItemType, 0, 56);
    longName.objectType = QStringLiteral("files");
    longName.syncItemStatus = 13;
    longName.activityKind = QStringLiteral("file_created");
    longName.message = QStringLiteral("Synced Northern harbour extension - planning documents and drawings 2024 - final version (2).pdf");
    rows.append(longName);

    const QStringList subjects{QStringLiteral("Ann changed Budget.ods"), QStringLiteral("You created Meeting notes.md"),
        QStringLiteral("Bob deleted Old draft.odt"), QStringLiteral("Ann commented on Harbour.jpg")};
    // Ids and ages follow from the position: the first subject gets id 10 and is 90 minutes old,
    // the fourth gets id 13 and is 360 minutes old. A subject added to the list therefore needs no
    // other change.
    for (int i = 0; i < subjects.size(); ++i) {
        Activity a = row(Activity::ActivityType, 10 + i, 90 * (i + 1));
        a.objectType = QStringLiteral("files");
        a.subject = subjects.at(i);
        rows.append(a);
    }
    return rows;
}

/// The notifications of sampleActivities() as the server lists them.
void serveSampleNotifications(TestServer &server)
{
    // The times are in UTC, so their ISO form ends in "Z" and is read correctly whatever the time
    // zone of the machine. Texts, actions and times repeat those of the local rows by hand and
    // have to be kept in step with them.
    ActivityBackend *backend = server.activityBackend();
    backend->addNotification({{"object_type", "remote_share"}, {"subject", "Ann shared the folder \u201cHoliday photos\u201d with you"},
        {"message", "Accept the share to sync it to this computer."}, {"datetime", QDateTime::currentDateTimeUtc().addSecs(-180).toString(Qt::ISODate)},
        {"actions", QJsonArray{QJsonObject{{"label", "Accept"}, {"link", "/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/1"},
                                   {"type", "POST"}, {"primary", true}},
                        QJsonObject{{"label", "Decline"}, {"link", "/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/1"},
                            {"type", "DELETE"}, {"primary", false}}}}});
    // Unlike the local chat row, this one sends no actions. It names the writer in its rich
    // parameters, and the conversation and message in object_id.
    backend->addNotification({{"object_type", "chat"}, {"object_id", "team/42"}, {"subject", "Ann wrote in \u201cTeam\u201d"},
        {"message", "Lunch at noon?"}, {"datetime", QDateTime::currentDateTimeUtc().addSecs(-720).toString(Qt::ISODate)},
        {"subjectRichParameters", QJsonObject{{"user", QJsonObject{{"type", "user"}, {"id", "ann"}, {"name", "Ann"}}}}}});
}

/// Shows the tray popup at the top right of the screen with the side panel of its first account
/// open, as hovering that account's row opens it.
void showPopupWithSidePanel()
{
    // The rectangle is empty because the gallery has no status item position to offer. When the
    // popup does not come up there is nothing to hover; main() notices that later, as it finds no
    // visible panel.
    if (!showMacOSTrayPopup(QRect()))
        return;
    Mac::HVTrayPopup *popup = Mac::HVTrayPopup::instance();
    // The stack mixes account rows with other widgets, hence the cast. The return after the first
    // match keeps the panel on the first account; going on would hover the second account's row as
    // well.
    const auto rows = popup->stack()->arrangedSubviews();
    for (QWidget *view : rows) {
        if (auto *row = qobject_cast<Mac::HVAccountRow *>(view)) {
            popup->onAccountRowHovered(row);
            return;
        }
    }
}

/// The server apps of the gallery's account on its server, with icons from the theme.
void serveGalleryApps(FolderFixture &fixture)
{
    QJsonArray apps;
    const QList<std::pair<QString, QString>> entries{{QStringLiteral("Files"), QStringLiteral("copy.svg")},
        {QStringLiteral("Activity"), QStringLiteral("activity.svg")}, {QStringLiteral("Talk"), QStringLiteral("murmel-bordered.svg")},
        {QStringLiteral("Contacts"), QStringLiteral("account.svg")}, {QStringLiteral("Web"), QStringLiteral("globe.svg")}};
    for (const auto &[name, icon] : entries) {
        // Icons are looked up in two places, the theme folder and then its "black" subfolder. The
        // name may be changed here because the failed open() left the file closed.
        QFile file(QStringLiteral(":/client/theme/") + icon);
        if (!file.open(QIODevice::ReadOnly))
            file.setFileName(QStringLiteral(":/client/theme/black/") + icon);
        // isOpen() is true when the first place had the icon, and then nothing is opened again.
        // Otherwise this is the try at the second place. If that fails too, the route below serves
        // an empty body and the app is still listed.
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            std::fputs("traywindowgallery: a sample app icon is missing\n", stderr);
        const QString path = QStringLiteral("/apps/icons/") + icon;
        fixture.server.setRoute("GET", path, HttpResponse::text(200, file.readAll(), "image/svg+xml"));
        // Id and address both come from the lower-cased name: "Files" becomes the id "files" and
        // the path /apps/files. The icon address is the route set just above, so the client can
        // load it from the test server.
        apps.append(QJsonObject{{QStringLiteral("id"), name.toLower()}, {QStringLiteral("name"), name},
            {QStringLiteral("href"), fixture.server.url(QStringLiteral("/apps/") + name.toLower()).toString()},
            {QStringLiteral("icon"), fixture.server.url(path).toString()}});
    }
    // The list itself is served last, when each icon it refers to has its route. Call this
    // function before the account is reported connected, as the "apps" case does, so that the
    // client's request for the apps finds the answer in place.
    fixture.server.setRoute("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps"), TestServer::ocsResponse(200, QStringLiteral("OK"), apps));
}

/// Opens the server apps submenu of the open side panel, as hovering its "Apps" row does.
void showAppsSubmenu(int userIndex)
{
    // Null while no side panel is open, so showPopupWithSidePanel() has to come first.
    Mac::HVAccountActionsPopup *side = Mac::HVTrayPopup::instance()->accountActionsPopup();
    if (!side)
        return;
    // The row is found by its object name. It is missing when the account has no apps, and then no
    // submenu opens.
    if (auto *appsRow = side->findChild<Mac::HVActionRow *>(QStringLiteral("apps")))
        side->showAppsPopupFromRow(appsRow, userIndex);
}

// The first visible top-level window in Qt's list, or null when there is none. Windows at most one
// pixel wide are passed over. The function cannot choose between several shown windows, so a case
// that relies on it should open just one.
QWindow *shownWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->width() > 1)
            return window;
    }
    return nullptr;
}

/// A preview of a document as the server draws one: a page with lines of text.
QByteArray samplePreviewPng()
{
    QImage page(64, 64, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without this the margin around the page would show
    // random pixels.
    page.fill(Qt::transparent);
    QPainter painter(&page);
    painter.setPen(QColor(0xc8, 0xcc, 0xd0));
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(10, 2, 44, 60));
    painter.setPen(QPen(QColor(0x5a, 0x7d, 0xa8), 3));
    // Draws six lines, at y = 12, 20, 28, 36, 44 and 52. The remainder by 16 is 4 for 20, 36 and
    // 52, which end at x = 40; the others end at 48. So long and short lines alternate like the
    // text of a paragraph.
    for (int y = 12; y < 56; y += 8)
        painter.drawLine(16, y, y % 16 == 4 ? 40 : 48, y);
    // Ends the painting before the image is read for saving, so that all drawing has reached it.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return png;
}

/// Results of three providers for the term "report", one of them with more pages. Documents carry
/// a preview as the server sends it; the server has previews of some of them only.
void addSampleSearchResults(TestServer &server)
{
    const QString previewPath = QStringLiteral("/index.php/core/preview");
    // The picture is drawn once, when the route is set, and the handler keeps its own copy for all
    // requests.
    server.setRoute("GET", previewPath, [png = samplePreviewPng()](const HttpRequest &request) {
        // Even ids have no preview. Of the files below, 1, 3 and 5 get the picture while 4 and 6
        // get a 404, so both looks appear in one screenshot. A missing or malformed id is read as
        // 0 and gets the 404 too.
        if (request.query.queryItemValue(QStringLiteral("fileId")).toInt() % 2 == 0)
            return HttpResponse::text(404, "Not found\n");
        return HttpResponse::text(200, png, "image/png");
    });
    SearchBackend *search = server.searchBackend();
    search->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 5, 5);
    search->addProvider(QStringLiteral("mail"), QStringLiteral("Mail"), 20);
    search->addProvider(QStringLiteral("calendar"), QStringLiteral("Events"), 10);
    const QString file = QStringLiteral("icon-filetype-text");
    const QList<std::pair<QString, QString>> files{
        {QStringLiteral("Quarterly report 2024.odt"), QStringLiteral("/Documents/Reports")},
        {QStringLiteral("Reports"), QStringLiteral("/Documents")},
        {QStringLiteral("Travel expense report.ods"), QStringLiteral("/Finance")},
        {QStringLiteral("Annual report draft.md"), QStringLiteral("/Documents/Drafts")},
        {QStringLiteral("report-template.odt"), QStringLiteral("/Templates")},
        {QStringLiteral("Incident report 12.pdf"), QStringLiteral("/IT")},
    };
    int fileId = 0;
    for (const auto &[title, folder] : files) {
        // A dot in the title marks a document. "Reports" has none and becomes the one folder, with
        // the folder icon and no thumbnail address.
        const bool document = title.contains(QLatin1Char('.'));
        QJsonObject entry{{QStringLiteral("title"), title}, {QStringLiteral("subline"), folder},
            {QStringLiteral("icon"), document ? file : QStringLiteral("icon-folder")},
            {QStringLiteral("resourceUrl"), QStringLiteral("/index.php/apps/files/?dir=%1&scrollto=%2").arg(folder, title)}};
        // Counted for the folder as well, so an id equals the position in the list. Moving or
        // inserting an entry changes which documents have a preview.
        ++fileId;
        // Gives, for the first file, /index.php/core/preview?fileId=1&x=64&y=64, the path of the
        // route above. Numbers 4 and 6 get an address as well although the server refuses them:
        // that is the case of a preview that fails to load.
        if (document)
            entry.insert(QStringLiteral("thumbnailUrl"), QStringLiteral("%1?fileId=%2&x=64&y=64").arg(previewPath).arg(fileId));
        search->addEntry(QStringLiteral("files"), entry);
    }
    // The calendar and mail entries carry no thumbnail address, just the name of an icon.
    search->addEntry(QStringLiteral("calendar"),
        {{QStringLiteral("title"), QStringLiteral("Report review with the board")}, {QStringLiteral("subline"), QStringLiteral("Tomorrow, 10:00 - 11:00")},
            {QStringLiteral("icon"), QStringLiteral("icon-calendar-dark")}, {QStringLiteral("resourceUrl"), QStringLiteral("/apps/calendar")}});
    search->addEntry(QStringLiteral("mail"),
        {{QStringLiteral("title"), QStringLiteral("Re: Monthly report")}, {QStringLiteral("subline"), QStringLiteral("Bob Example - Thanks, looks good to me.")},
            {QStringLiteral("icon"), QStringLiteral("icon-mail")}, {QStringLiteral("resourceUrl"), QStringLiteral("/apps/mail")}});
}

/// A synced, locked and tagged file with a few server activities; returns its local path.
QString addSampleFileWithActivities(FolderFixture &fixture)
{
    const QString relativePath = QStringLiteral("Quarterly report 2024.odt");
    const QString local = fixture.local(relativePath);
    const QByteArray content(183500, 'q');
    if (!writeFile(local, content))
        std::fputs("traywindowgallery: could not write the sample file\n", stderr);
    // The same bytes go to the server and to the local file, so their sizes agree. The returned
    // entry supplies the ids and the etag needed below; this has to come before the journal record
    // and the activities.
    const DavEntry entry = fixture.server.davTree()->addFile(relativePath, content);
    fixture.server.davTree()->setTags(relativePath, {QStringLiteral("Finance"), QStringLiteral("Q4"), QStringLiteral("Draft")},
                                      {QStringLiteral("Reviewed"), QStringLiteral("Board")});
    // With the server's own etag and file id, and the true size, the journal describes the file as
    // already synced.
    SyncJournalFileRecord record;
    record._path = relativePath.toUtf8();
    record._type = ItemTypeFile;
    record._fileId = entry.instanceFileId;
    record._etag = entry.etag;
    record._fileSize = content.size();
    record._lockstate._locked = true;
    record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob Example");
    // Locked two minutes ago for 1800 seconds, which leaves 1680 seconds, or 28 minutes, on the
    // lock when the window opens.
    record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch() - 120;
    record._lockstate._lockTimeout = 1800;
    if (!fixture.folder->journalDb().setFileRecord(record))
        std::fputs("traywindowgallery: could not write the journal record\n", stderr);

    // One moment for all four activities. The ages are in minutes: 4 * 24 * 60 is four days, 26 *
    // 60 is 26 hours. The list runs from the oldest to the newest.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<std::pair<QString, int>> activities{
        {QStringLiteral("You created Quarterly report 2024.odt"), 4 * 24 * 60},
        {QStringLiteral("Bob Example changed Quarterly report 2024.odt"), 26 * 60},
        {QStringLiteral("You shared Quarterly report 2024.odt with Finance team"), 3 * 60},
        {QStringLiteral("Bob Example commented on Quarterly report 2024.odt"), 12},
    };
    for (const auto &[subject, minutesAgo] : activities) {
        // The activities are tied to the file by object_id, which is entry.fileId here, while the
        // journal above holds entry.instanceFileId. The two are separate fields of the entry and
        // must not be swapped.
        fixture.server.activityBackend()->addActivity({{QStringLiteral("type"), QStringLiteral("file_changed")},
            {QStringLiteral("subject"), subject}, {QStringLiteral("object_type"), QStringLiteral("files")},
            {QStringLiteral("object_id"), entry.fileId}, {QStringLiteral("object_name"), QLatin1Char('/') + relativePath},
            {QStringLiteral("datetime"), now.addSecs(-60 * minutesAgo).toString(Qt::ISODate)}});
    }
    return local;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt Quick Controls takes its style when the first QML that imports it is loaded, so this has
    // to stay ahead of the hub and its windows. A fixed style also keeps the pictures independent
    // of the desktop's settings.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    // Without an argument this is an empty string, which matches none of the cases and ends at the
    // usage text.
    const QString which = app.arguments().value(1);

    // The account first: the status item is not shown yet, so its arrival opens no popup.
    FolderFixture fixture(QStringLiteral("gallery"));
    // Declared after the fixture and so destroyed before it: the hub goes while the account and
    // folder it works with still exist.
    QuorralGui hub(nullptr);
    Systray *tray = Systray::instance();

    if (which == QLatin1StringView("editlocally")) {
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report 2024 - final version.odt"));
    } else if (which == QLatin1StringView("tokendiscovery")) {
        tray->createEncryptionTokenDiscoveryDialog();
    } else if (which == QLatin1StringView("resolveconflicts")) {
        // In each pair the local copy is larger than the server's, for instance 26500 bytes
        // against 24000, so the two sides can be told apart in the dialog. Two of the files lie in
        // subfolders.
        tray->createResolveConflictsDialog({
            addConflict(fixture, QStringLiteral("Budget.ods"), QByteArray(24000, 's'), QByteArray(26500, 'l'), 1),
            addConflict(fixture, QStringLiteral("Notes/Meeting notes.md"), QByteArray(1800, 's'), QByteArray(2100, 'l'), 2),
            addConflict(fixture, QStringLiteral("Photos/Harbour.jpg"), QByteArray(380000, 's'), QByteArray(412000, 'l'), 3),
        });
    } else if (which == QLatin1StringView("conflict")) {
        const Activity conflict = addConflict(fixture, QStringLiteral("Budget.ods"), QByteArray(24000, 's'), QByteArray(26500, 'l'), 1);
        // The order is the conflicted copy, then the original, both as absolute paths, then the
        // original's path within the folder and the folder's alias.
        hub.slotResolveConflict(fixture.local(conflict.filePath), fixture.local(QStringLiteral("Budget.ods")), QStringLiteral("Budget.ods"),
            fixture.folder->alias());
    } else if (which == QLatin1StringView("activities") || which == QLatin1StringView("activitiesempty")
        || which == QLatin1StringView("activitieslater")) {
        const bool samples = which != QLatin1StringView("activitiesempty");
        // The server has the sample notifications too: the account's list follows the server's.
        if (samples)
            serveSampleNotifications(fixture.server);
        fixture.state->setState(AccountState::Connected);
        // Makes the user list build its rows. Without it the account would have no row yet and the
        // lookup on the next line would find no user. The other cases that look up a user keep to
        // this order as well.
        Q_EMIT AccountManager::instance()->accountListInitialized();
        const int userIndex = UserModel::instance()->findUserIdForAccount(fixture.state);
        // Without a user for the account no rows are added, but the window is still opened below.
        // The same goes for "activitiesempty", which has a user but no samples.
        if (User *user = UserModel::instance()->user(userIndex); user && samples) {
            ActivityListModel *model = user->getActivityModel();
            model->addEntriesToActivityList(sampleActivities(fixture));
            if (which == QLatin1StringView("activitieslater")) {
                // Five minutes on, as the clock tells the open window.
                model->setWallClockForTesting([later = QDateTime::currentDateTimeUtc().addSecs(5 * 60)] { return later; });
                // Short enough for the times to be refreshed several times before the window is
                // announced after 1500 ms.
                model->setRelativeTimeRefreshIntervalForTesting(std::chrono::milliseconds(200));
            }
        }
        tray->showActivitiesWindow(userIndex);
    } else if (which == QLatin1StringView("popup") || which == QLatin1StringView("popuplong")) {
        // Connected as the connection check reports it: the popup asks for the check's verdict.
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        const bool longNames = which == QLatin1StringView("popuplong");
        fixture.state->account()->setDavDisplayName(
            longNames ? QStringLiteral("Annabelle Maximiliane Featherstonehaugh-Worthington") : QStringLiteral("Ann Example"));
        // Without a tray host a new account would open the settings window in the popup's place.
        tray->setOpensPopupForNewAccounts(false);
        // This account gets no verdict of the connection check, unlike the first, so the popup
        // shows one connected account and one that is not. In "popupsignedout" the second account
        // is reported connected instead.
        auto *second = registerAccount(QStringLiteral("gallery-work"),
            QUrl(longNames ? QStringLiteral("https://files.northern-harbour-extension.example.com") : QStringLiteral("https://work.example.com")));
        second->account()->setDavDisplayName(QStringLiteral("Ann at Work"));
        // Sent when both accounts are registered and named, so that the user list has a row for
        // each before the popup reads it.
        Q_EMIT AccountManager::instance()->accountListInitialized();
        const int userIndex = UserModel::instance()->findUserIdForAccount(fixture.state);
        if (User *user = UserModel::instance()->user(userIndex))
            user->getActivityModel()->addEntriesToActivityList(sampleActivities(fixture));
        showPopupWithSidePanel();
        // The side panel asked the server for the account's notifications, which has none: the
        // samples come again once it answered, and the panel follows.
        QTimer::singleShot(1000, &app, [&fixture, userIndex] {
            ActivityList notifications = sampleActivities(fixture);
            // Leaves the share and the chat. The other nine rows were added to the model before
            // the popup opened and do not depend on the server's notification list.
            notifications.removeIf([](const Activity &activity) { return activity.type != Activity::NotificationType; });
            if (User *user = UserModel::instance()->user(userIndex))
                user->getActivityModel()->addEntriesToActivityList(notifications);
        });
    } else if (which == QLatin1StringView("popupsignedout")) {
        // The first account has to be connected before its password is refused below, so that it
        // goes through the same change as an account signed out while in use.
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        fixture.state->account()->setDavDisplayName(QStringLiteral("Ann Example"));
        tray->setOpensPopupForNewAccounts(false);
        auto *second = registerAccount(QStringLiteral("gallery-work"), QUrl(QStringLiteral("https://work.example.com")));
        second->account()->setDavDisplayName(QStringLiteral("Ann at Work"));
        second->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        Q_EMIT AccountManager::instance()->accountListInitialized();
        // The server no longer takes the first account's app password. (Its desktop notification
        // would cover the popup: not shown here.)
        QObject::disconnect(Logger::instance(), &Logger::guiLog, &hub, nullptr);
        Q_EMIT fixture.state->account()->invalidCredentials();
        // Shown without hovering a row, so no side panel covers the signed-out account. If it
        // fails, the check at the end finds no panel and ends the program with 1.
        if (!showMacOSTrayPopup(QRect()))
            std::fputs("traywindowgallery: the popup did not come up\n", stderr);
    } else if (which == QLatin1StringView("apps")) {
        serveGalleryApps(fixture);
        fixture.state->account()->setDavDisplayName(QStringLiteral("Ann Example"));
        tray->setOpensPopupForNewAccounts(false);
        Q_EMIT AccountManager::instance()->accountListInitialized();
        const int userIndex = UserModel::instance()->findUserIdForAccount(fixture.state);
        // The side panel offers the apps once the account has them.
        // The side panel rebuilds itself, which closes the submenu, once the activity preview it
        // asked for has come in: the submenu opens after that.
        QObject::connect(fixture.state, &AccountState::hasFetchedNavigationApps, &app, [&app, userIndex] {
            showPopupWithSidePanel();
            // Counted from the arrival of the apps, while the 1500 ms of the announcement count
            // from the start. For the submenu to be part of the announced area, the two together
            // must stay below that.
            QTimer::singleShot(700, &app, [userIndex] { showAppsSubmenu(userIndex); });
        }, Qt::SingleShotConnection);
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    } else if (which == QLatin1StringView("call")) {
        Activity call;
        call.type = Activity::NotificationType;
        call.objectType = QStringLiteral("call");
        call.id = 1;
        call.subject = QStringLiteral("Ann Example is calling you in \u201cWeekly planning\u201d");
        call.murmelNotificationData.conversationToken = QStringLiteral("weekly");
        ActivityLink answer = sampleLink(QStringLiteral("Answer call"), "WEB", true);
        // The answer link gets an address because its verb "WEB" stands for opening a page.
        // "Dismiss" goes without one.
        answer.link = QStringLiteral("https://cloud.example.org/call/weekly");
        call.links = {answer, sampleLink(QStringLiteral("Dismiss"), "DELETE")};
        tray->createCallDialog(call, AccountStatePtr(fixture.state));
    } else if (which == QLatin1StringView("userstatus") || which == QLatin1StringView("userstatusemoji")) {
        // The capabilities and the status on the server are both set before the account is
        // reported connected, so whatever the client asks on connecting already gets the sample
        // values.
        fixture.account()->setCapabilities(QVariantMap{{QStringLiteral("user_status"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}, {QStringLiteral("supports_busy"), true}}}});
        fixture.server.userStatusBackend()->setStatus({{QStringLiteral("status"), QStringLiteral("away")},
            {QStringLiteral("message"), QStringLiteral("Working remotely")}, {QStringLiteral("icon"), QStringLiteral("\U0001F3E1")},
            {QStringLiteral("messageId"), QStringLiteral("remote-work")}, {QStringLiteral("messageIsPredefined"), true}});
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        Q_EMIT AccountManager::instance()->accountListInitialized();
        tray->showUserStatusWindow(UserModel::instance()->findUserIdForAccount(fixture.state));
        if (which == QLatin1StringView("userstatusemoji")) {
            // The window needs time to load its QML before the popup can be found in it. At 800 ms
            // the popup still has 700 ms to open and draw itself before the window is announced.
            QTimer::singleShot(800, &app, [] {
                // The popup is a QML object without a C++ class to name here, so it is found by
                // its object name and opened through the meta-object system. With no window or no
                // such child nothing happens, and the window is shown without it.
                if (QObject *popup = shownWindow() ? shownWindow()->findChild<QObject *>(QStringLiteral("emojiPopup")) : nullptr)
                    QMetaObject::invokeMethod(popup, "open");
            });
        }
    } else if (which == QLatin1StringView("search") || which == QLatin1StringView("searchnothing")) {
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        fixture.state->account()->setDavDisplayName(QStringLiteral("Ann Example"));
        // The providers and entries must be on the server before the window opens and the search
        // starts.
        addSampleSearchResults(fixture.server);
        Q_EMIT AccountManager::instance()->accountListInitialized();
        tray->showSearchWindow(UserModel::instance()->findUserIdForAccount(fixture.state));
        if (QWindow *window = shownWindow()) {
            // The model is reached through the window's QML property. The cast gives null when the
            // property is missing or holds something else, and the window then stays without a
            // search.
            if (auto *model = window->property("searchModel").value<UnifiedSearchResultsListModel *>()) {
                // "report" occurs in the title of each sample entry, "holiday" in none of them,
                // which gives the picture of a search without results.
                model->setSearchTerm(which == QLatin1StringView("search") ? QStringLiteral("report") : QStringLiteral("holiday"));
                model->finishSearchTermEditNow();
            }
        }
    } else if (which == QLatin1StringView("assistant")) {
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        fixture.state->account()->setCapabilities({{QStringLiteral("assistant"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        AssistantBackend *assistant = fixture.server.assistantBackend();
        // The task type and the answer have to be set before the question is submitted further
        // down, as the backend replies with what it holds by then.
        assistant->setTaskTypes({QStringLiteral("core:text2text:chat")});
        assistant->setAnswer(QStringLiteral("Here is a short summary of the meeting notes:\n\n"
                                            "1. The budget for Q3 is approved.\n2. The launch moves to 14 June.\n"
                                            "3. Ann prepares the customer letter by Friday."),
            QStringLiteral("STATUS_SUCCESSFUL"), 0);
        Q_EMIT AccountManager::instance()->accountListInitialized();
        const int userIndex = UserModel::instance()->findUserIdForAccount(fixture.state);
        if (User *user = UserModel::instance()->user(userIndex)) {
            // Set before the question is sent. Polling every 50 ms brings the answer in well
            // before the window is announced.
            user->setAssistantPollInterval(std::chrono::milliseconds(50));
            user->submitAssistantQuestion(QStringLiteral("Summarise the meeting notes of Monday in three points."));
        }
        // Opened after the question was submitted, so the conversation is there from the start.
        tray->showAssistantWindow(userIndex);
    } else if (which == QLatin1StringView("fileactions")) {
        // A synced text file with three actions for text, the first one already run.
        const QString agenda = fixture.local(QStringLiteral("Meeting agenda for the quarterly planning review.txt"));
        SyncJournalFileRecord record;
        record._path = QFileInfo(agenda).fileName().toUtf8();
        record._type = ItemTypeFile;
        // The same id appears in the reply's address below; the two have to be changed together.
        record._fileId = "00000042ocgallery";
        if (!writeFile(agenda, "Agenda\n") || !fixture.folder->journalDb().setFileRecord(record).isValid())
            std::fputs("traywindowgallery: could not write the sample file\n", stderr);
        FileActionsBackend *actions = fixture.server.fileActionsBackend();
        const QString api = FileActionsBackend::endpointPrefix();
        // Each action is a name and a path below the endpoint prefix. The filter "text/" makes all
        // three fit the .txt file. The first path has a placeholder for the file's id, the other
        // two have none.
        for (const auto &[name, path] : {std::pair{"Summarise with the assistant", "summary/{fileId}"}, std::pair{"Translate", "translate"},
                 std::pair{"Request a signature", "sign"}}) {
            actions->declare({{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("url"), api + QString::fromLatin1(path)},
                {QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("mimetype_filters"), QStringLiteral("text/")}});
        }
        // The address is the first action's path with {fileId} replaced by the id from the journal
        // record. The other two actions have no reply of their own, as they are not run here.
        actions->setReply(api + QStringLiteral("summary/00000042ocgallery"), 200,
            QJsonDocument::fromJson(TestServer::ocsJson(200, QStringLiteral("OK"),
                                        QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("The summary was saved next to the file as "
                                                                                              "\u201cMeeting agenda - summary.md\u201d.")}}))
                .object());
        // Starts from the server's full capabilities and adds the entry for the file actions, so
        // the rest stay as they were. The entry is read after the three actions were declared and
        // before the account gets the map.
        QVariantMap capabilities = fixture.server.capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("client_integration"), actions->capability().toVariantMap());
        fixture.account()->setCapabilities(capabilities);
        fixture.state->setState(AccountState::Connected);
        tray->showFileActionsDialog(agenda);
        if (QWindow *window = shownWindow()) {
            // Runs the first action, so the window shows the reply's tooltip text along with the
            // list. It needs the window's model and so comes after the dialog was opened.
            if (auto *model = window->property("model").value<FileActionsModel *>())
                model->createRequest(0);
        }
    } else if (which == QLatin1StringView("governancelabels")) {
        GovernanceBackend *governance = fixture.server.governanceBackend();
        governance->setLabels(QStringLiteral("sensitivity"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("name"), QStringLiteral("Public")}},
                QJsonObject{{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("name"), QStringLiteral("Internal")}},
                QJsonObject{{QStringLiteral("id"), QStringLiteral("3")}, {QStringLiteral("name"), QStringLiteral("Confidential")}}});
        // The file is number 42 here and "00000042ocgallery" in the dialog's call below: the same
        // number padded to eight digits, followed by the instance's part. Label "2" is "Internal"
        // in the list above.
        governance->assign(42, QStringLiteral("sensitivity"), QStringLiteral("2"));
        governance->assign(42, QStringLiteral("retention"), QStringLiteral("7"));
        // An empty list, so the dialog also shows a kind of label that offers nothing to choose.
        governance->setLabels(QStringLiteral("hold"), QJsonArray());
        fixture.state->setState(AccountState::Connected);
        tray->createGovernanceLabelsDialog(fixture.account(), QStringLiteral("Budget 2024.ods"), QStringLiteral("00000042ocgallery"));
    } else if (which == QLatin1StringView("filedetails")) {
        fixture.account()->setCapabilities({{QStringLiteral("files_sharing"), QVariantMap{{QStringLiteral("api_enabled"), true}}},
            {QStringLiteral("activity"), QVariantMap{{QStringLiteral("apiv2"), QStringList{QStringLiteral("filters")}}}}});
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        Q_EMIT AccountManager::instance()->accountListInitialized();
        // The argument is evaluated first, so the file, its journal record and its activities all
        // exist when the dialog opens.
        tray->createFileActivityDialog(addSampleFileWithActivities(fixture));
    } else {
        std::fputs("usage: traywindowgallery editlocally|tokendiscovery|resolveconflicts|conflict|activities|activitiesempty|activitieslater|"
                   "popup|popuplong|popupsignedout|apps|call|userstatus|userstatusemoji|search|searchnothing|assistant|"
                   "fileactions|governancelabels|filedetails\n",
            stderr);
        // Returns before the event loop starts and without a READY line. The value 2 tells a wrong
        // argument from the 1 of a popup that did not come up.
        return 2;
    }

    // Once the window has drawn itself.
    QTimer::singleShot(1500, &app, [which] {
        // The prefix covers "popup", "popuplong" and "popupsignedout". These cases show several
        // separate panels, so a single window id would not do.
        if (which.startsWith(QLatin1StringView("popup")) || which == QLatin1StringView("apps")) {
            QRect shown;
            const auto widgets = QApplication::topLevelWidgets();
            // Unites the frames of all visible panels, so the popup, the side panel and the
            // submenu end up in one rectangle. Other top-level widgets are left out, as they would
            // stretch the area.
            for (const QWidget *widget : widgets) {
                if (widget->isVisible() && qobject_cast<const PopupKit::Panel *>(widget))
                    shown |= widget->frameGeometry();
            }
            if (shown.isEmpty()) {
                std::fputs("traywindowgallery: the popup did not come up\n", stderr);
                QCoreApplication::exit(1);
                return;
            }
            // Adds a margin of 12 pixels on each side: a 300 by 400 area at 1600,30 becomes 324 by
            // 424 at 1588,18. The next line cuts off what lies beyond the primary screen, so a
            // panel at the edge gives no negative position.
            shown.adjust(-12, -12, 12, 12);
            shown &= QGuiApplication::primaryScreen()->geometry();
            std::printf("READY %d,%d,%d,%d\n", shown.x(), shown.y(), shown.width(), shown.height());
            // The program keeps running after this line, and output to a pipe is buffered. Without
            // the flush the script would go on waiting for the READY line.
            std::fflush(stdout);
            return;
        }
        // shownWindow() is asked now and not earlier, as some windows appear only once the event
        // loop runs. It may be null.
        announceGalleryWindow("traywindowgallery", shownWindow());
    });
    // The timers above fire in here. The loop runs until the program is ended from outside or the
    // check above leaves it with 1.
    return QApplication::exec();
}
