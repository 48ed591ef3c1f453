/*
 * Tests the file-actions model and the window over it against a test server that is told which
 * actions to declare and what to answer. The fixture prepares account, sync folder and journal,
 * and passes the declared actions to the account as capabilities; a model given an account, a path
 * and an id then turns them into rows. Running a row sends a request, and the answer comes back
 * through responseChanged as a label and a URL. The tests change the connection state, the
 * declarations and the replies, so each one gets a new fixture, and they announce their actions
 * before they set up a model.
 */
#include "fileactionsbackend.h"
#include "folderfixture.h"
#include "quickwindowfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "integration/fileactionsmodel.h"
#include "qmltypes.h"
#include "tray/trayimageprovider.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// The server-relative prefix of the action URLs. It serves for the declarations as well as for the
// paths expected in requests, and names are appended to it directly.
const QString actionsApi = FileActionsBackend::endpointPrefix();
// The id that the journal holds for doc.txt; the expected URLs below spell the same value out.
const QByteArray docFileId = "00000042ocid";

// The defaults describe an action that doc.txt gets: the filter "text/" fits its type text/plain
// as a prefix.
QJsonObject fileAction(const QString &name, const QString &url, const QString &method = QStringLiteral("POST"),
    const QString &filters = QStringLiteral("text/"))
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("url"), url}, {QStringLiteral("method"), method},
        {QStringLiteral("mimetype_filters"), filters}};
}

// The envelope helper yields serialised JSON while setReply() takes an object, so the text is
// parsed back.
QJsonObject ocsReply(const QJsonObject &data)
{
    return QJsonDocument::fromJson(TestServer::ocsJson(200, QStringLiteral("OK"), data)).object();
}

// The element name decides whether the model may use the child as a link: "URL" is considered,
// "Text" is passed over.
QJsonObject urlChild(const QString &element, const QString &text, const QString &url)
{
    return QJsonObject{{QStringLiteral("element"), element}, {QStringLiteral("text"), text}, {QStringLiteral("url"), url}};
}

// Puts the children into a single row, the nesting from which the model reads its links.
QJsonObject resultRoot(const QJsonArray &children)
{
    return QJsonObject{{QStringLiteral("rows"), QJsonArray{QJsonObject{{QStringLiteral("children"), children}}}}};
}

} // namespace

/**
 * A connected account's sync folder (server path "/Docs/") holding "doc.txt", a text file the
 * journal knows with its id, and "notes.md" that it knows without one; the server declares file
 * actions that the account's capabilities announce.
 */
class FileActionsFixture
{
public:
    FileActionsFixture()
        : folderFixture(QStringLiteral("fa"), QStringLiteral("/Docs"))
    {
    }

    // Must have returned true before the rest of the fixture is used. It gives false when there is
    // no folder, or when a file or a journal record could not be written.
    [[nodiscard]] bool start()
    {
        if (!folderFixture.folder)
            return false;
        // With syncing and the folder watcher off, neither a sync run nor a file event can change
        // the journal records written below.
        FolderMan::instance()->setSyncEnabled(false);
        folderFixture.folder->disconnectFolderWatcher();
        folderFixture.state->setState(AccountState::Connected);
        SyncJournalFileRecord record;
        record._path = "doc.txt";
        record._type = ItemTypeFile;
        record._etag = "etag-1";
        record._fileId = docFileId;
        // A copy of the first record, so the two entries differ in nothing but path and id.
        SyncJournalFileRecord withoutId = record;
        withoutId._path = "notes.md";
        withoutId._fileId.clear();
        return writeFile(local(QStringLiteral("doc.txt")), "plain text") && writeFile(local(QStringLiteral("notes.md")), "# notes")
            && folderFixture.folder->journalDb().setFileRecord(record).isValid()
            && folderFixture.folder->journalDb().setFileRecord(withoutId).isValid();
    }

    /// Announces the declared actions to the account, as a capabilities refresh would.
    void announce(const QList<QJsonObject> &actions)
    {
        // Replaces the earlier declarations instead of adding to them, so a test that announces
        // again after init() gets its own actions only.
        backend()->clearDeclarations();
        for (const QJsonObject &action : actions)
            backend()->declare(action);
        // Starts from the server's full set and replaces one entry, because setCapabilities() is
        // given the whole map and the other capabilities should stay in it.
        QVariantMap capabilities = folderFixture.server.capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("client_integration"), backend()->capability().toVariantMap());
        folderFixture.account()->setCapabilities(capabilities);
    }

    FileActionsBackend *backend() const { return folderFixture.server.fileActionsBackend(); }
    QString local(const QString &relativePath) const { return folderFixture.local(relativePath); }
    QString accountUrl() const { return folderFixture.account()->url().toString(); }
    AccountState *state() const { return folderFixture.state; }

    /// The model for a file of the folder, set up as the window sets it up.
    void open(FileActionsModel &model, const QString &relativePath) const
    {
        // No id is set here, so the model has to take it from the journal; for notes.md it would
        // find none.
        model.setAccountState(state());
        model.setLocalPath(local(relativePath));
    }

    FolderFixture folderFixture;
};

/// The file-actions list: which declared actions a file gets, how they are sent, and what the
/// response line says of the server's answer.
class TestFileActionsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileActionsFixture> m_fixture;

    // Keeps the row order, so comparing the result checks the order of the actions too.
    static QStringList names(const FileActionsModel &model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result.append(model.index(row).data(FileActionsModel::FileActionNameRole).toString());
        return result;
    }

    /// Runs the action of @p row and waits for its answer.
    static bool run(FileActionsModel &model, int row)
    {
        // wait() reports only a signal that arrives while it is waiting, so this counts on the
        // answer coming through the event loop after createRequest() has returned. It gives false
        // after ten seconds without one.
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(row);
        return response.wait(10000);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FileActionsFixture>();
        QVERIFY(m_fixture->start());
        // For doc.txt the first and the third action are listed, as rows 0 and 1; the second is
        // for image/png only. The third also shows that a method in lower case is accepted and
        // that an empty filter excludes no type.
        m_fixture->announce({fileAction(QStringLiteral("Summarise"), actionsApi + QStringLiteral("summary/{fileId}")),
            fileAction(QStringLiteral("Show preview"), actionsApi + QStringLiteral("preview"), QStringLiteral("GET"), QStringLiteral("image/png")),
            fileAction(QStringLiteral("Translate"), actionsApi + QStringLiteral("translate"), QStringLiteral("get"), QString())});
    }

    void cleanup() { m_fixture.reset(); }

    void listBuildsWhateverTheOrderOfItsProperties_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QByteArray>("fileId");
        // The six possible orders of three setters: "a" sets the account, "s" the file id and "l"
        // the local path.
        for (const char *order : {"asl", "als", "sal", "sla", "las", "lsa"}) {
            QTest::addRow("%s, id from the journal", order) << QString::fromLatin1(order) << QByteArray();
            // the journal's id is the file's own, whenever the opener's came
            QTest::addRow("%s, another id from the opener", order) << QString::fromLatin1(order) << QByteArray("00000077ocother");
        }
    }
    void listBuildsWhateverTheOrderOfItsProperties()
    {
        QFETCH(QString, order);
        QFETCH(QByteArray, fileId);
        FileActionsModel model;
        // Attached while the model is still empty, so that change signals which do not fit the
        // rows fail the test at whichever setter causes them.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QChar step : order) {
            if (step == QLatin1Char('a'))
                model.setAccountState(m_fixture->state());
            else if (step == QLatin1Char('s'))
                model.setFileId(fileId);
            else
                model.setLocalPath(m_fixture->local(QStringLiteral("doc.txt")));
        }
        QCOMPARE(names(model), (QStringList{QStringLiteral("Summarise"), QStringLiteral("Translate")}));
        QCOMPARE(model.mimeType().name(), QStringLiteral("text/plain"));
        // The id in the URL is the journal's, also in the rows where the opener passed
        // 00000077ocother before or after the path.
        QCOMPARE(model.index(0).data(FileActionsModel::FileActionUrlRole).toString(),
            actionsApi + QStringLiteral("summary/") + QString::fromLatin1(docFileId));
        // The icon is an image on the account's server, chosen by type: text/plain gets the
        // general text icon.
        QCOMPARE(model.fileIcon(), m_fixture->accountUrl() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
        QVERIFY(model.responseLabel().isEmpty());
    }

    void declarationsBecomeRows()
    {
        // The placeholder occurs twice to show that each occurrence is replaced, not just the
        // first.
        QJsonObject withEverything = fileAction(QStringLiteral("Sign"), actionsApi + QStringLiteral("sign/{fileId}/again/{fileId}"));
        withEverything.insert(QStringLiteral("icon"), QStringLiteral("/apps/testactions/img/sign.svg"));
        withEverything.insert(QStringLiteral("params"),
            QJsonObject{{QStringLiteral("filePath"), QStringLiteral("/etc/passwd")}, {QStringLiteral("fileId"), QStringLiteral("1")},
                {QStringLiteral("other"), QStringLiteral("x")}});
        m_fixture->announce({withEverything, fileAction(QStringLiteral("Plain"), actionsApi + QStringLiteral("plain"))});
        FileActionsModel model;
        m_fixture->open(model, QStringLiteral("doc.txt"));

        QCOMPARE(names(model), (QStringList{QStringLiteral("Sign"), QStringLiteral("Plain")}));
        const QModelIndex sign = model.index(0);
        QCOMPARE(sign.data(FileActionsModel::FileActionUrlRole).toString(), actionsApi + QStringLiteral("sign/00000042ocid/again/00000042ocid"));
        QCOMPARE(sign.data(FileActionsModel::FileActionMethodRole).toString(), QStringLiteral("POST"));
        // An icon path without a host is put behind the account URL and loaded through the tray
        // image provider. The second action declares no icon and gets a built-in one.
        QCOMPARE(sign.data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + m_fixture->accountUrl() + QStringLiteral("/apps/testactions/img/sign.svg"));
        // the client's own id and path, whatever the server wrote; other names are dropped
        QCOMPARE(sign.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>(),
            (FileActionsModel::QueryList{{QStringLiteral("fileId"), docFileId}, {QStringLiteral("filePath"), "doc.txt"}}));
        QCOMPARE(model.index(1).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QVERIFY(model.roleNames().contains(Qt::DisplayRole));
        // QML delegates refer to a role by this name, so changing it in the model alone would
        // break them.
        QCOMPARE(model.roleNames().value(FileActionsModel::FileActionIconRole), QByteArray("actionIcon"));
        // The display role has a name but carries no value; the content is in the model's own
        // roles.
        QVERIFY(!model.index(0).data(Qt::DisplayRole).isValid());
    }

    // Each row declares one action that has to be left out: seven for their URL, the last two for
    // their method.
    void actionsLeavingTheServerOrWithOtherMethodsAreNotListed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("method");
        QTest::newRow("other host") << QStringLiteral("https://evil.example/steal/{fileId}") << QStringLiteral("POST");
        QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:1/x") << QStringLiteral("GET");
        // Starts with a slash like a path on the server, but two slashes introduce a host name.
        QTest::newRow("scheme-relative") << QStringLiteral("//evil.example/x") << QStringLiteral("GET");
        // With the C++ escapes resolved, this is the scheme-relative form written with
        // backslashes, which lenient URL parsers treat as slashes.
        QTest::newRow("backslashes") << QStringLiteral("\\\\evil.example\\x") << QStringLiteral("GET");
        // A line break that got into the request could begin a header line of its own, so the
        // whole action is refused although its prefix is right.
        QTest::newRow("control characters") << actionsApi + QStringLiteral("x\r\nX-Injected: 1") << QStringLiteral("GET");
        QTest::newRow("other scheme") << QStringLiteral("file:///etc/passwd") << QStringLiteral("GET");
        QTest::newRow("empty") << QString() << QStringLiteral("GET");
        QTest::newRow("PATCH") << actionsApi + QStringLiteral("x") << QStringLiteral("PATCH");
        QTest::newRow("no method") << actionsApi + QStringLiteral("x") << QString();
    }
    void actionsLeavingTheServerOrWithOtherMethodsAreNotListed()
    {
        QFETCH(QString, url);
        QFETCH(QString, method);
        // The good action stands after the bad one, to show that a refused declaration is skipped
        // and does not end the list.
        m_fixture->announce({fileAction(QStringLiteral("Bad"), url, method), fileAction(QStringLiteral("Good"), actionsApi + QStringLiteral("good"))});
        FileActionsModel model;
        m_fixture->open(model, QStringLiteral("doc.txt"));
        QCOMPARE(names(model), QStringList{QStringLiteral("Good")});
    }

    // The journal has no id for notes.md, so the opener's id is used even though it came before
    // the path. It is percent-encoded as a single path segment: "/" becomes %2F, "?" becomes %3F
    // and "=" becomes %3D, so the dots between the slashes cannot climb to another path.
    void fileIdPlaceholderCannotAddPathSegments()
    {
        FileActionsModel model;
        model.setFileId("12/../../evil?x=1");
        model.setAccountState(m_fixture->state());
        model.setLocalPath(m_fixture->local(QStringLiteral("notes.md")));
        QCOMPARE(names(model).size(), 2);
        QCOMPARE(model.index(0).data(FileActionsModel::FileActionUrlRole).toString(),
            actionsApi + QStringLiteral("summary/12%2F..%2F..%2Fevil%3Fx%3D1"));
    }

    void responseLineTellsWhyThereIsNoList_data()
    {
        // Names the change made before the model is set up; an empty value means none. The %1 in a
        // label is filled in by the test, as its value depends on the account or the file type.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("rows");
        QTest::newRow("offline") << QStringLiteral("offline") << QStringLiteral("doc.txt") << QStringLiteral("Your account is offline %1.") << 0;
        // The test returns early for this row, so its label and row count are not compared.
        QTest::newRow("no id") << QString() << QStringLiteral("notes.md") << QString() << 0;
        QTest::newRow("no actions for the type") << QStringLiteral("images only") << QStringLiteral("doc.txt")
                                                 << QStringLiteral("No file actions were returned by the server for %1 files.") << 0;
    }
    void responseLineTellsWhyThereIsNoList()
    {
        QFETCH(QString, setup);
        QFETCH(QString, file);
        QFETCH(QString, label);
        QFETCH(int, rows);
        // The state changes before the model receives the account, so the model meets an account
        // that is already offline.
        if (setup == QLatin1String("offline"))
            m_fixture->folderFixture.state->setState(AccountState::Disconnected);
        if (setup == QLatin1String("images only"))
            m_fixture->announce({fileAction(QStringLiteral("Crop"), actionsApi + QStringLiteral("crop"), QStringLiteral("POST"), QStringLiteral("image/"))});
        FileActionsModel model;
        model.setAccountState(m_fixture->state());
        model.setLocalPath(m_fixture->local(file));
        model.setFileId("00000099ocx"); // the id arrives last, as from a File Provider opener
        if (setup.isEmpty()) {
            // without an id from anywhere the list is not built at all
            FileActionsModel withoutId;
            withoutId.setAccountState(m_fixture->state());
            withoutId.setLocalPath(m_fixture->local(file));
            QCOMPARE(withoutId.rowCount(), 0);
            QVERIFY(withoutId.responseLabel().isEmpty());
            // For the same file, the id that came last was enough to build the list: the two
            // actions from init() that fit are there.
            QCOMPARE(model.rowCount(), 2);
            return;
        }
        QCOMPARE(model.rowCount(), rows);
        // The offline text names the account's URL; the other one describes the file type by its
        // filter string, the readable name with its file patterns.
        const QString argument = setup == QLatin1String("offline") ? m_fixture->accountUrl() : model.mimeType().filterString();
        QCOMPARE(model.responseLabel(), label.arg(argument));
        // Without a list there is no file link to offer, so the URL is the account's own.
        QCOMPARE(model.responseUrl(), m_fixture->accountUrl());
    }

    // An id read from the journal belongs to one path. If it survived the change to notes.md,
    // actions on that file would be sent with the id of doc.txt.
    void aNewFileDoesNotKeepThePreviousFilesJournalId()
    {
        FileActionsModel model;
        m_fixture->open(model, QStringLiteral("doc.txt"));
        QCOMPARE(model.fileId(), docFileId);
        model.setLocalPath(m_fixture->local(QStringLiteral("notes.md")));
        QVERIFY(model.fileId().isEmpty());
        QCOMPARE(model.responseLabel(), QStringLiteral("The file ID is empty for %1.").arg(m_fixture->local(QStringLiteral("notes.md"))));
        // Setting an unchanged path must not bring the earlier id back either.
        model.setLocalPath(m_fixture->local(QStringLiteral("notes.md"))); // the same path again
        QVERIFY(model.fileId().isEmpty());
    }

    void runningAnActionSendsTheClientsValues()
    {
        // The parameters are declared with empty values: the server only names what it wants, and
        // the client fills it in.
        QJsonObject action = fileAction(QStringLiteral("Summarise"), actionsApi + QStringLiteral("summary/{fileId}"));
        action.insert(QStringLiteral("params"), QJsonObject{{QStringLiteral("fileId"), QString()}, {QStringLiteral("filePath"), QString()}});
        QJsonObject get = fileAction(QStringLiteral("Look"), actionsApi + QStringLiteral("look"), QStringLiteral("GET"));
        get.insert(QStringLiteral("params"), QJsonObject{{QStringLiteral("filePath"), QString()}});
        m_fixture->announce({action, get});
        // The name contains the characters that separate and escape form fields. Sent unencoded,
        // filePath=a&b=50%.txt would be read as filePath "a" and a second field "b".
        QVERIFY(writeFile(m_fixture->local(QStringLiteral("a&b=50%.txt")), "text"));
        SyncJournalFileRecord record;
        record._path = "a&b=50%.txt";
        record._type = ItemTypeFile;
        record._fileId = docFileId;
        QVERIFY(m_fixture->folderFixture.folder->journalDb().setFileRecord(record).isValid());

        FileActionsModel model;
        m_fixture->open(model, QStringLiteral("a&b=50%.txt"));
        QVERIFY(run(model, 0));
        HttpRequest request = m_fixture->folderFixture.server.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, actionsApi + QStringLiteral("summary/00000042ocid"));
        // Fully decoded, each field must give back the exact value, which shows that it was
        // encoded once and not split.
        QCOMPARE(request.formData().queryItemValue(QStringLiteral("fileId"), QUrl::FullyDecoded), QStringLiteral("00000042ocid"));
        QCOMPARE(request.formData().queryItemValue(QStringLiteral("filePath"), QUrl::FullyDecoded), QStringLiteral("a&b=50%.txt"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));

        QVERIFY(run(model, 1));
        request = m_fixture->folderFixture.server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        // A GET request carries its parameters in the query string, where the POST above had them
        // in the form body.
        QCOMPARE(request.query.queryItemValue(QStringLiteral("filePath"), QUrl::FullyDecoded), QStringLiteral("a&b=50%.txt"));

        // a row that is not there sends nothing
        const int before = int(m_fixture->folderFixture.server.requests().size());
        // The model has rows 0 and 1, so 2 is just past the end and -1 lies before the start.
        model.createRequest(2);
        model.createRequest(-1);
        QCOMPARE(m_fixture->folderFixture.server.requests().size(), before);
    }

    void answersBecomeTheResponseLine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url"); // "~" stands for the account URL

        const QString done = QStringLiteral("Summarise done.");
        // The link used when the answer offers none: the server folder in which doc.txt lies.
        const QString folderLink = QStringLiteral("~/Docs");
        // With neither a link nor a tooltip, the label is made from the name of the action.
        QTest::newRow("no root, no tooltip") << 200 << ocsReply({}) << done << folderLink;
        // The markup is expected back unchanged, since the model hands the text on and leaves its
        // display to the window.
        QTest::newRow("tooltip") << 200 << ocsReply({{QStringLiteral("tooltip"), QStringLiteral("Summary <b>ready</b>")}})
                                 << QStringLiteral("Summary <b>ready</b>") << folderLink;
        // The first child is passed over because it is no URL element, although it has a link. The
        // relative link of the second is put behind the account URL.
        QTest::newRow("second child is the URL")
            << 200
            << ocsReply({{QStringLiteral("root"),
                   resultRoot({urlChild(QStringLiteral("Text"), QStringLiteral("ignored"), QStringLiteral("/x")),
                       urlChild(QStringLiteral("URL"), QStringLiteral("Open summary"), QStringLiteral("/apps/files/?fileid=42"))})}})
            << QStringLiteral("Open summary") << QStringLiteral("~/apps/files/?fileid=42");
        // Here the root lies beside the envelope instead of within its data, and the model has to
        // find it there too. The child with an empty text is skipped, and an absolute https link
        // is taken as it is, even to another host.
        QJsonObject topLevelRoot = ocsReply({});
        topLevelRoot.insert(QStringLiteral("root"),
            resultRoot({urlChild(QStringLiteral("URL"), QString(), QStringLiteral("/empty-text")),
                urlChild(QStringLiteral("URL"), QStringLiteral("Elsewhere"), QStringLiteral("https://docs.example.org/a"))}));
        QTest::newRow("top-level root, absolute url") << 200 << topLevelRoot << QStringLiteral("Elsewhere") << QStringLiteral("https://docs.example.org/a");
        // All four links are refused: two for their scheme, one for its line break and one for
        // naming a host without a scheme. The result is then the same as for an answer without
        // links.
        QTest::newRow("links that may not be opened")
            << 200
            << ocsReply({{QStringLiteral("root"),
                   resultRoot({urlChild(QStringLiteral("URL"), QStringLiteral("Run"), QStringLiteral("file:///usr/bin/xterm")),
                       urlChild(QStringLiteral("URL"), QStringLiteral("Script"), QStringLiteral("javascript:alert(1)")),
                       urlChild(QStringLiteral("URL"), QStringLiteral("Header"), QStringLiteral("/a\nb")),
                       urlChild(QStringLiteral("URL"), QStringLiteral("Other host"), QStringLiteral("//evil.example/a"))})}})
            << done << folderLink;
        // The tooltip is well formed and would become the label if the model read the body
        // regardless of the status. An error gives a fixed text with the action's name, and the
        // account URL instead of the folder link.
        QTest::newRow("server error") << 500
                                      << QJsonDocument::fromJson(TestServer::ocsJson(500, QStringLiteral("Internal error"),
                                                                     QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("never read")}}))
                                             .object()
                                      << QStringLiteral("Summarise did not succeed, please try again later. If you need help, contact your server administrator.")
                                      << QStringLiteral("~");
    }
    void answersBecomeTheResponseLine()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, label);
        QFETCH(QString, url);
        // The reply is stored under the path with the id filled in, because that is where the
        // request for the first row goes.
        m_fixture->backend()->setReply(actionsApi + QStringLiteral("summary/00000042ocid"), status, body);
        FileActionsModel model;
        m_fixture->open(model, QStringLiteral("doc.txt"));
        QVERIFY(run(model, 0));
        QCOMPARE(model.responseLabel(), label);
        QCOMPARE(model.responseUrl(), QString(url).replace(QLatin1Char('~'), m_fixture->accountUrl()));
        // Read from row 1 although row 0 was run: the role gives the model's one response label
        // whichever row is asked.
        QCOMPARE(model.index(1).data(FileActionsModel::FileActionResponseLabelRole).toString(), label);
    }

    // The file lies in no sync folder, so there is no journal to supply an id and no folder to
    // link to. The id is set by hand, and the link is made of the account URL and the given remote
    // path.
    void answerForAFileOutsideEveryFolderLinksToItsRemotePath()
    {
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(path, "text"));
        FileActionsModel model;
        model.setAccountState(m_fixture->state());
        model.setRemoteItemPath(QStringLiteral("/Shared/outside.txt"));
        model.setLocalPath(path);
        model.setFileId(docFileId);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(run(model, 0));
        QCOMPARE(model.responseUrl(), m_fixture->accountUrl() + QStringLiteral("/Shared/outside.txt"));
    }
};

/// The window over the model: rows, the plain-text response line, and opening it from the hub.
class TestFileActionsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileActionsFixture> m_fixture;

private Q_SLOTS:
    // The window's QML imports these types, so they are registered once before any test loads it.
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        m_fixture = std::make_unique<FileActionsFixture>();
        QVERIFY(m_fixture->start());
        // A single action, so the window has exactly one row to wait for and to click.
        m_fixture->announce({fileAction(QStringLiteral("<b>Summarise</b>"), actionsApi + QStringLiteral("summary/{fileId}"))});
    }

    void cleanup() { m_fixture.reset(); }

    void windowShowsTheServersTextsAsTheyAre()
    {
        // The tooltip looks like an image tag, so a label that interpreted markup would not show
        // it as text.
        m_fixture->backend()->setReply(actionsApi + QStringLiteral("summary/00000042ocid"), 200,
            ocsReply({{QStringLiteral("tooltip"), QStringLiteral("<img src=x>Done")}}));
        QuickWindowFixture quick;
        // The engine takes ownership of the provider. It is added before the window loads, so that
        // icon URLs naming it can be resolved from the start.
        quick.engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml")),
            {{QStringLiteral("accountState"), QVariant::fromValue(m_fixture->state())},
                {QStringLiteral("localPath"), m_fixture->local(QStringLiteral("doc.txt"))},
                {QStringLiteral("shortLocalPath"), QStringLiteral("doc.txt")}}));
        QCOMPARE(quick.window->title(), QStringLiteral("File actions for doc.txt"));
        // The window makes its own model; the test reaches it through the property in order to
        // wait for its signal.
        auto *model = quick.window->property("model").value<FileActionsModel *>();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(!quick.shown(QStringLiteral("fileActionsResponse")));
        // The delegates may be created later than the model's rows, so the row item is waited for
        // before it is clicked.
        QVERIFY(QTest::qWaitFor([&quick] { return quick.items(QStringLiteral("fileActionRow")).size() == 1; }));

        QSignalSpy response(model, &FileActionsModel::responseChanged);
        QQuickItem *row = quick.item(QStringLiteral("fileActionRow"));
        // The row's centre is mapped to scene coordinates, which are what the window's mouse event
        // expects.
        QTest::mouseClick(quick.window.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QVERIFY(response.wait(10000));
        // One click must send exactly one request, with the id already in its path.
        QCOMPARE(m_fixture->folderFixture.server.requests("POST", actionsApi + QStringLiteral("summary/00000042ocid")).size(), 1);
        QVERIFY(QTest::qWaitFor([&quick] { return quick.shown(QStringLiteral("fileActionsResponse")); }));
        QQuickItem *label = quick.item(QStringLiteral("fileActionsResponseLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), QStringLiteral("<img src=x>Done"));
        // Plain text is what keeps the tag literal; with automatic detection, a text that looks
        // like markup could be rendered as rich text.
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // QML warnings fail the test too, since a broken binding can leave the checked items
        // looking right.
        QVERIFY2(quick.warnings.isEmpty(), quick.warningText().constData());
    }
};

VYN_TEST_CLASS(TestFileActionsModel)
VYN_TEST_CLASS(TestFileActionsWindow)
#include "testfileactionsmodel.moc"
