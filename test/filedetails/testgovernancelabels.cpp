/*
 * Tests governance labels on three levels that share one fixture: the network jobs, the list model
 * and the dialog. A job turns its parameters into a request path and reports a reply or an error.
 * The model emits a refresh signal, a job fetches the labels, and its reply goes back into the
 * model, which tracks the selection and sends the differences on apply(). The dialog test runs the
 * same round trip through QML. Requests are compared as short "VERB path" strings, and server
 * faults stand in for refusals and broken answers.
 */
#include "sharingfixture.h"
#include "testregistry.h"

#include "governancebackend.h"
#include "quickwindowfixture.h"

#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"
#include "qmltypes.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// The part that the label requests have in common. sent() cuts it off by its length, which keeps
// the expected strings short.
const QString governanceLabelsApi = QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/");
// A file id of the journal: its number in eight digits, then the server's instance id.
const QString governanceFileId = QStringLiteral("00001234ocabcdef");

/// The test server and an account with governance announced.
class GovernanceFixture : public ServerAccount
{
public:
    // The governance capability is added after the base class has started. If that start fails,
    // nothing is set and the caller's check stops the test.
    [[nodiscard]] bool start()
    {
        if (!ServerAccount::start())
            return false;
        server.setCapability(QStringLiteral("governance.enabled"), true);
        return true;
    }

    GovernanceBackend *governance() const { return server.governanceBackend(); }

    /// "VERB path" of every governance request so far.
    QStringList sent() const
    {
        // A GET to .../labels/FILES/1234/retention/available becomes "GET
        // 1234/retention/available". Requests that the governance backend does not handle, such as
        // others of the account, are left out, so a test can compare the complete list.
        QStringList requests;
        for (const HttpRequest &request : server.requests()) {
            if (GovernanceBackend::handles(request.path))
                requests.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(governanceLabelsApi.size()));
        }
        return requests;
    }
};

/// What a governance job reported.
struct GovernanceOutcome
{
    // A counter and not a flag, so that a start reported twice would be noticed.
    int started = 0;
    QJsonDocument reply;
    bool finished = false;
    // 0 stands for no error. ended() depends on this, as it recognises a failure by a code other
    // than 0.
    int errorCode = 0;
    QString errorMessage;
    bool ended() const { return finished || errorCode != 0; }
};

// Connect before calling start(), because a job with unusable parameters reports its error inside
// that call. The outcome is captured by pointer and must be alive whenever the job emits; the
// connections end with the job.
void watchGovernanceJob(GovernanceNetworkJob *job, GovernanceOutcome *outcome)
{
    QObject::connect(job, &GovernanceNetworkJob::started, job, [outcome] { ++outcome->started; });
    QObject::connect(job, &GovernanceNetworkJob::finished, job, [outcome](const QJsonDocument &reply) {
        outcome->finished = true;
        outcome->reply = reply;
    });
    QObject::connect(job, &GovernanceNetworkJob::finishedWithError, job, [outcome](int code, const QString &message) {
        outcome->errorCode = code;
        outcome->errorMessage = message;
    });
}

// Wraps the data in the same envelope that the test server sends, with status 200, so that a model
// can be fed without a request.
QJsonObject labelReply(const QJsonValue &data)
{
    return QJsonDocument::fromJson(TestServer::ocsJson(200, QStringLiteral("OK"), data)).object();
}

} // namespace

using GovernanceJobFactory = std::function<GovernanceNetworkJob *()>;
// Makes the factory known to Qt's type system, which the columns of a data table need.
Q_DECLARE_METATYPE(GovernanceJobFactory)

/// The four requests to the governance app: their paths and verbs, their parameter checks, the
/// answers they hand on, and starting from QML.
class TestGovernanceJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<GovernanceFixture> m_fixture;

    // Returns a recipe for a job and not the job itself, because QtTest builds the data table
    // before init() has made the fixture for the row. The lambda copies its arguments, so they are
    // still there when the test calls it. The caller owns the job it gets.
    template <typename Job>
    static GovernanceJobFactory typedJob(Governance::LabelType type, const QString &entityId, const QString &labelId = {})
    {
        return [=]() -> GovernanceNetworkJob * {
            auto *job = new Job;
            job->setLabelType(type);
            job->setEntityId(entityId);
            // Compiled only for the job types that carry a label id. For the others the argument
            // is ignored.
            if constexpr (std::is_base_of_v<TypedWithLabelIdGovernanceNetworkJob, Job>)
                job->setLabelId(labelId);
            return job;
        };
    }

private Q_SLOTS:
    // Needed by the test that declares a job in QML text.
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        // This class has no cleanup(), so the fixture of the previous test lives until this
        // assignment, which builds the new one before it destroys the old one.
        m_fixture = std::make_unique<GovernanceFixture>();
        QVERIFY(m_fixture->start());
    }

    void requests_data()
    {
        QTest::addColumn<GovernanceJobFactory>("make");
        QTest::addColumn<QString>("request");
        using LT = Governance::LabelType;

        // This job asks for the labels already applied and needs no label type, so it is built by
        // hand and not with typedJob(). The id 00001234ocabcdef is reduced to its number without
        // the leading zeros, 1234.
        QTest::newRow("applied labels") << GovernanceJobFactory([] {
            auto *job = new GetGovernanceLabels;
            job->setEntityId(governanceFileId);
            return job;
        }) << QStringLiteral("GET 1234");
        // Reading uses the type in lower case, where a legal hold is called "hold".
        QTest::newRow("available retention") << typedJob<GetAvailableGovernanceLabels>(LT::Retention, governanceFileId)
                                             << QStringLiteral("GET 1234/retention/available");
        QTest::newRow("available legal hold") << typedJob<GetAvailableGovernanceLabels>(LT::LegalHold, governanceFileId)
                                              << QStringLiteral("GET 1234/hold/available");
        // Changing a label uses the type in upper case, followed by the label id. POST applies the
        // label and DELETE removes it.
        QTest::newRow("apply retention") << typedJob<ApplyGovernanceLabel>(LT::Retention, governanceFileId, QStringLiteral("7"))
                                         << QStringLiteral("POST 1234/RETENTION/7");
        QTest::newRow("apply legal hold") << typedJob<ApplyGovernanceLabel>(LT::LegalHold, governanceFileId, QStringLiteral("9"))
                                          << QStringLiteral("POST 1234/HOLD/9");
        QTest::newRow("delete sensitivity") << typedJob<DeleteGovernanceLabel>(LT::Sensitivity, governanceFileId, QStringLiteral("1"))
                                            << QStringLiteral("DELETE 1234/SENSITIVITY/1");
        // An id shorter than eight characters is taken as it is: "42" stays 42.
        QTest::newRow("two-digit id used whole") << typedJob<GetAvailableGovernanceLabels>(LT::Sensitivity, QStringLiteral("42"))
                                                 << QStringLiteral("GET 42/sensitivity/available");
        // Only the first eight characters form the number, so the letters after them are dropped.
        QTest::newRow("eight digits then letters") << typedJob<GetAvailableGovernanceLabels>(LT::Sensitivity, QStringLiteral("12345678ocxyz"))
                                                   << QStringLiteral("GET 12345678/sensitivity/available");
        // No number can be read from the front of this id. The path then carries -1, and the
        // request is still sent.
        QTest::newRow("letters first") << typedJob<GetAvailableGovernanceLabels>(LT::Sensitivity, QStringLiteral("oc00001234"))
                                       << QStringLiteral("GET -1/sensitivity/available");
    }
    void requests()
    {
        QFETCH(GovernanceJobFactory, make);
        QFETCH(QString, request);
        // The factory hands over ownership, so the job is destroyed at the end of the row.
        std::unique_ptr<GovernanceNetworkJob> job(make());
        job->setAccount(m_fixture->account);
        GovernanceOutcome outcome;
        watchGovernanceJob(job.get(), &outcome);

        job->start();
        // Read without waiting, so the started signal has to come inside start().
        QCOMPARE(outcome.started, 1);
        QVERIFY(QTest::qWaitFor([&outcome] { return outcome.ended(); }));
        // Comparing the complete list also rules out an additional request.
        QCOMPARE(m_fixture->sent(), QStringList{request});
        // The reply format is asked for in the query and not in the path, so it does not show up
        // in sent().
        QCOMPARE(m_fixture->server.lastRequest().query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
    }

    void incompleteOrUnusableParametersSendNothing_data()
    {
        QTest::addColumn<GovernanceJobFactory>("make");
        using LT = Governance::LabelType;

        // Each of these rows leaves out or spoils one parameter and keeps the others usable, so
        // the refusal can be traced to that one.
        QTest::newRow("no entity id") << typedJob<GetAvailableGovernanceLabels>(LT::Retention, QString());
        QTest::newRow("no label type") << typedJob<GetAvailableGovernanceLabels>(LT::InvalidLabelType, governanceFileId);
        QTest::newRow("no label id") << typedJob<ApplyGovernanceLabel>(LT::Retention, governanceFileId, QString());
        // Everything else about this job is valid; the entity type alone makes it unusable.
        QTest::newRow("mails") << GovernanceJobFactory([] {
            auto *job = new GetGovernanceLabels;
            job->setEntityId(governanceFileId);
            job->setEntityType(Governance::EntityType::Mails);
            return job;
        });
        QTest::newRow("invalid api version") << GovernanceJobFactory([] {
            auto *job = new GetGovernanceLabels;
            job->setEntityId(governanceFileId);
            job->setApiVersion(Governance::ApiVersion::InvalidApiVersion);
            return job;
        });
        // label ids come from the server's reply and become a path segment
        for (const char *hostile : {"..", "7/../../../files_sharing", "7?x=1", "7#x", "7\\8", "7%2F8", "7\r\nX: y"})
            QTest::newRow(hostile) << typedJob<DeleteGovernanceLabel>(LT::Retention, governanceFileId, QString::fromLatin1(hostile));
    }
    // The refusal has to be complete when start() returns, so nothing here waits. The last rows
    // use label ids that would change the path, the query or the headers of a request if they were
    // inserted as they are.
    void incompleteOrUnusableParametersSendNothing()
    {
        QFETCH(GovernanceJobFactory, make);
        std::unique_ptr<GovernanceNetworkJob> job(make());
        job->setAccount(m_fixture->account);
        GovernanceOutcome outcome;
        watchGovernanceJob(job.get(), &outcome);

        job->start();
        // This 500 comes from the job itself, not from a server answer, which is why there is no
        // message with it.
        QCOMPARE(outcome.errorCode, 500);
        QCOMPARE(outcome.errorMessage, QString());
        QCOMPARE(outcome.started, 0);
        // No network job was even created, which says more than an empty request list.
        QCOMPARE(job->ocsJob(), nullptr);
        QVERIFY(m_fixture->sent().isEmpty());
    }

    // The entity id is valid here, so the missing account is the sole reason for the refusal. It
    // is reported in the same way as a bad parameter.
    void noAccountSendsNothing()
    {
        GetGovernanceLabels job;
        GovernanceOutcome outcome;
        watchGovernanceJob(&job, &outcome);
        // This overload takes the entity id and starts in one call.
        job.start(governanceFileId);
        QCOMPARE(outcome.errorCode, 500);
        QCOMPARE(outcome.started, 0);
    }

    void answersAreHandedOn_data()
    {
        QTest::addColumn<QString>("labelId");
        // 0 means success, the same as the starting value in GovernanceOutcome, so one comparison
        // serves both rows.
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QStringList>("assigned");
        QTest::newRow("applied") << QStringLiteral("7") << 0 << QString() << QStringList{QStringLiteral("retention/7")};
        // The id is well formed, so the request is sent, and the refusal with its text comes from
        // the server.
        QTest::newRow("unknown label") << QStringLiteral("70") << 404 << QStringLiteral("Label not found") << QStringList();
    }
    void answersAreHandedOn()
    {
        QFETCH(QString, labelId);
        QFETCH(int, errorCode);
        QFETCH(QString, errorMessage);
        QFETCH(QStringList, assigned);
        ApplyGovernanceLabel job;
        job.setAccount(m_fixture->account);
        job.setLabelType(Governance::LabelType::Retention);
        job.setEntityId(governanceFileId);
        GovernanceOutcome outcome;
        watchGovernanceJob(&job, &outcome);

        // The label id is passed with the start, while the type and the entity id come from the
        // setters above.
        job.start(labelId);
        QVERIFY(QTest::qWaitFor([&outcome] { return outcome.ended(); }));
        QCOMPARE(outcome.finished, errorCode == 0);
        QCOMPARE(outcome.errorCode, errorCode);
        QCOMPARE(outcome.errorMessage, errorMessage);
        // The backend files its labels under the number 1234, not under the long file id. A set
        // has no fixed order, but with at most one entry the comparison as a list is still exact.
        const QSet<QString> labels = m_fixture->governance()->assigned(1234);
        QCOMPARE(QStringList(labels.cbegin(), labels.cend()), assigned);
    }

    void brokenAnswerIsAnError()
    {
        // Answers any verb below the label path with an HTML page in place of JSON. The job must
        // report the HTTP status and must not hand the page on as a reply.
        m_fixture->server.addFault(ServerFault::status(502, "<html>bad gateway</html>").onPrefix("*", governanceLabelsApi));
        GetAvailableGovernanceLabels job;
        job.setAccount(m_fixture->account);
        GovernanceOutcome outcome;
        watchGovernanceJob(&job, &outcome);
        job.start(Governance::LabelType::Sensitivity, governanceFileId);
        QVERIFY(QTest::qWaitFor([&outcome] { return outcome.ended(); }));
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.errorCode, 502);
    }

    // The second start() has no arguments and reuses the entity id from the first. It neither
    // cancels nor replaces the request under way, so both send their request and both report their
    // end.
    void twoStartsSendTwoRequestsAndReportBoth()
    {
        GetGovernanceLabels job;
        job.setAccount(m_fixture->account);
        int finished = 0;
        connect(&job, &GovernanceNetworkJob::finished, this, [&finished] { ++finished; });
        job.start(governanceFileId);
        job.start();
        QVERIFY(QTest::qWaitFor([&finished] { return finished == 2; }));
        QCOMPARE(m_fixture->sent(), (QStringList{QStringLiteral("GET 1234"), QStringLiteral("GET 1234")}));
    }

    void qmlDeclaredJobStartsWhenComplete_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<bool>("startsAtOnce");
        // The type is written as a QML enum value. Together with the account and the entity id,
        // which both rows set, it completes the parameters.
        QTest::newRow("complete") << QStringLiteral("labelType: GovernanceNetworkJob.LegalHold") << true;
        QTest::newRow("without label type") << QString() << false;
    }
    void qmlDeclaredJobStartsWhenComplete()
    {
        QFETCH(QString, properties);
        QFETCH(bool, startsAtOnce);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // %1 becomes the file id and %2 the extra property, which may be empty. The account
        // arrives through a required property and is bound from there, because it cannot be
        // written as text in QML.
        component.setData(QStringLiteral("import QtQuick\nimport com.holvane.desktopclient 1.0\n"
                                         "GetAvailableGovernanceLabels { required property var theAccount; account: theAccount; "
                                         "entityId: \"%1\"; %2 }\n")
                              .arg(governanceFileId, properties)
                              .toUtf8(),
            QUrl(QStringLiteral("qrc:/governancetest/Probe.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        // The required property has to be given at creation, or the component reports an error.
        // The created object belongs to the caller.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{QStringLiteral("theAccount"), QVariant::fromValue(m_fixture->account)}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *job = qobject_cast<GetAvailableGovernanceLabels *>(object.get());
        QVERIFY(job);
        GovernanceOutcome outcome;
        // A job that starts while it is being created has already emitted its started signal by
        // now, so only its end can be observed here. The answer itself still needs the event loop
        // and cannot have been missed.
        watchGovernanceJob(job, &outcome);
        // A network job that exists right after creation is the sign that the QML object started
        // by itself.
        QCOMPARE(job->ocsJob() != nullptr, startsAtOnce);
        // The incomplete job now gets its type and is started by hand, so both rows end with the
        // same single request.
        if (!startsAtOnce)
            job->start(Governance::LabelType::LegalHold, governanceFileId);
        QVERIFY(QTest::qWaitFor([&outcome] { return outcome.ended(); }));
        // one request either way: the incomplete job sent nothing of its own
        QCOMPARE(m_fixture->sent(), QStringList{QStringLiteral("GET 1234/hold/available")});
    }
};

/// The labels of one kind for one file: loading from a reply, toggling, resetting and applying
/// the changes on the server.
class TestGovernanceLabelsListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<GovernanceFixture> m_fixture;

    /// A model of the retention labels of the file, connected to a job as the dialog connects it,
    /// and loaded.
    struct LoadedModel
    {
        GovernanceLabelsListModel model;
        GetAvailableGovernanceLabels job;
        // Counts how often the model asked for its labels. Tests remember the value before a step
        // and compare the difference.
        int refreshes = 0;
        // The messages the model wanted to display, in order, including empty ones.
        QStringList errors;
        // The last member, so it is destroyed first, while the model it watches still exists.
        std::unique_ptr<QAbstractItemModelTester> tester;
    };

    // Returns with the request sent but the answer still to come. A test has to wait until the
    // model has its three rows before it uses them. The lambdas keep a raw pointer, which stays
    // valid when the unique_ptr is moved because the object itself stays in place.
    std::unique_ptr<LoadedModel> loadedModel()
    {
        auto loaded = std::make_unique<LoadedModel>();
        auto *raw = loaded.get();
        // Attached before any data is loaded, so the first filling of the model is checked too.
        loaded->tester = std::make_unique<QAbstractItemModelTester>(&raw->model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        raw->job.setAccount(m_fixture->account);
        // The model does not fetch by itself: it emits the type and the entity id it wants, and
        // this connection starts the job with them. The next connection brings the reply back.
        connect(&raw->model, &GovernanceLabelsListModel::refreshAvailableLabelsData, &raw->job,
            [raw](Governance::LabelType type, const QString &entityId) {
                ++raw->refreshes;
                raw->job.start(type, entityId);
            });
        connect(&raw->job, &GovernanceNetworkJob::finished, &raw->model, &GovernanceLabelsListModel::setAvailableLabelsJsonData);
        connect(&raw->model, &GovernanceLabelsListModel::displayError, &raw->model, [raw](const QString &message) { raw->errors.append(message); });
        raw->model.setAccount(m_fixture->account);
        raw->model.setLabelBehavior(GovernanceLabelsListModel::LabelBehavior::MultipleLabels);
        raw->model.setEntityId(governanceFileId);
        // Comes last, after the connections. With the account and the entity id in place it
        // completes the state and triggers the first refresh, which would be lost if nothing were
        // connected yet.
        raw->model.setLabelType(Governance::LabelType::Retention);
        return loaded;
    }

    // One string for each row, the id and its selection: "7:x" is selected and "8:-" is not.
    static QStringList rows(const GovernanceLabelsListModel &model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            result.append(index.data(GovernanceLabelsListModel::IdRole).toString() + QLatin1Char(':')
                + (index.data(GovernanceLabelsListModel::SelectedRole).toBool() ? QLatin1Char('x') : QLatin1Char('-')));
        }
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<GovernanceFixture>();
        QVERIFY(m_fixture->start());
        // Three labels with the ids 7, 8 and 9. The last name contains markup, to show that the
        // model hands names on unchanged.
        m_fixture->governance()->setLabels(QStringLiteral("retention"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("name"), QStringLiteral("Keep 5 years")}},
                QJsonObject{{QStringLiteral("id"), QStringLiteral("8")}, {QStringLiteral("name"), QStringLiteral("Keep 10 years")}},
                QJsonObject{{QStringLiteral("id"), QStringLiteral("9")}, {QStringLiteral("name"), QStringLiteral("<b>Forever</b>")}}});
        // Label 8 is already on the file, so a freshly loaded model reads 7:-, 8:x, 9:-.
        m_fixture->governance()->assign(1234, QStringLiteral("retention"), QStringLiteral("8"));
    }

    // Account, label type and entity id are all needed. Whichever setter supplies the last one
    // emits the signal, and setting an equal value again emits nothing.
    void refreshIsAskedForOnlyInAValidState()
    {
        GovernanceLabelsListModel model;
        QSignalSpy refresh(&model, &GovernanceLabelsListModel::refreshAvailableLabelsData);
        model.setAccount(m_fixture->account);
        model.setLabelType(Governance::LabelType::Sensitivity); // entity id still empty
        QCOMPARE(refresh.size(), 0);
        model.setEntityId(governanceFileId);
        QCOMPARE(refresh.size(), 1);
        // The signal carries the type and the id, so whoever fetches does not need to ask the
        // model.
        QCOMPARE(refresh.first().at(0).value<Governance::LabelType>(), Governance::LabelType::Sensitivity);
        QCOMPARE(refresh.first().at(1).toString(), governanceFileId);
        model.setEntityId(governanceFileId); // unchanged
        QCOMPARE(refresh.size(), 1);

        GovernanceLabelsListModel withoutAccount;
        QSignalSpy refreshWithoutAccount(&withoutAccount, &GovernanceLabelsListModel::refreshAvailableLabelsData);
        withoutAccount.setEntityId(governanceFileId);
        withoutAccount.setLabelType(Governance::LabelType::Retention);
        // Type and entity id are both set, so the missing account is what holds the signal back.
        QCOMPARE(refreshWithoutAccount.size(), 0);
    }

    // Feeds replies in directly without a server, so that values of the wrong type can be tried
    // for each field.
    void repliesFillTheRows()
    {
        GovernanceLabelsListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setAccount(m_fixture->account);
        model.setEntityId(governanceFileId);
        model.setLabelType(Governance::LabelType::Sensitivity);
        QSignalSpy pending(&model, &GovernanceLabelsListModel::hasPendingChangesChanged);

        // hostile value types read as empty, not as whatever they convert to
        model.setAvailableLabelsJsonData(QJsonDocument(labelReply(QJsonArray{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("name"), QStringLiteral("Public")},
                {QStringLiteral("priority"), 3}, {QStringLiteral("description"), QStringLiteral("Anyone")},
                {QStringLiteral("color"), QStringLiteral("#00ff00")}, {QStringLiteral("isAssigned"), true}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("name"), 42}, {QStringLiteral("priority"), QStringLiteral("high")},
                {QStringLiteral("isAssigned"), false}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("3")}, {QStringLiteral("isAssigned"), QStringLiteral("true")}},
            QStringLiteral("not an object"),
        })));
        // The text "true" does not count as assigned; it has to be a JSON boolean. The array entry
        // that is not an object still gives a row, with an empty id, so rows and array entries
        // stay in step.
        QCOMPARE(rows(model), (QStringList{QStringLiteral("1:x"), QStringLiteral("2:-"), QStringLiteral("3:-"), QStringLiteral(":-")}));
        const QModelIndex first = model.index(0);
        QCOMPARE(first.data(GovernanceLabelsListModel::NameRole).toString(), QStringLiteral("Public"));
        QCOMPARE(first.data(GovernanceLabelsListModel::PriorityRole).toInt(), 3);
        QCOMPARE(first.data(GovernanceLabelsListModel::DescriptionRole).toString(), QStringLiteral("Anyone"));
        QCOMPARE(first.data(GovernanceLabelsListModel::ColorRole).toString(), QStringLiteral("#00ff00"));
        // The name was the number 42, which reads as an empty string and not as "42".
        QCOMPARE(model.index(1).data(GovernanceLabelsListModel::NameRole).toString(), QString());
        // The priority was a text, which reads as 0.
        QCOMPARE(model.index(1).data(GovernanceLabelsListModel::PriorityRole).toInt(), 0);
        // The model answers to its own roles only; the standard display role gives nothing.
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        // The loaded selection is the state later toggles are compared with, so loading is not a
        // pending change, even with label 1 selected.
        QVERIFY(!model.hasPendingChanges());
        QCOMPARE(pending.size(), 0);
        QList<QByteArray> roleNames = model.roleNames().values();
        // The role names come from a hash without a fixed order, so they are sorted before the
        // comparison. QML refers to the roles by these names, so renaming one breaks the bindings
        // that use it.
        std::sort(roleNames.begin(), roleNames.end());
        QCOMPARE(roleNames, (QList<QByteArray>{"color", "description", "id", "isSelected", "name", "priority"}));
    }

    void malformedReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("rowsAfter");
        // Two groups: a reply without an "ocs" object is ignored and the old row stays, while one
        // that has it but holds no usable data array empties the list. Text that is not JSON
        // parses to an empty document and falls into the first group.
        QTest::newRow("no ocs") << QByteArray(R"({"data": []})") << 1;
        QTest::newRow("ocs without data") << QByteArray(R"({"ocs": {"meta": {"statuscode": 200}}})") << 0;
        QTest::newRow("data not an array") << QByteArray(R"({"ocs": {"data": {"id": "1"}}})") << 0;
        QTest::newRow("not json") << QByteArray("<html>") << 1;
    }
    void malformedReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, rowsAfter);
        GovernanceLabelsListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setAccount(m_fixture->account);
        model.setEntityId(governanceFileId);
        model.setLabelType(Governance::LabelType::Sensitivity);
        // One row is loaded first, because starting from an empty model an ignored reply and an
        // emptying one would look the same.
        model.setAvailableLabelsJsonData(QJsonDocument(labelReply(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}}})));
        QCOMPARE(model.rowCount(), 1);

        model.setAvailableLabelsJsonData(QJsonDocument::fromJson(reply));
        QCOMPARE(model.rowCount(), rowsAfter);
        QCOMPARE(model.isEmpty(), rowsAfter == 0);
    }

    void toggleAndReset()
    {
        const auto loaded = loadedModel();
        GovernanceLabelsListModel &model = loaded->model;
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 3; }));
        // The state loaded from the server, which reset() has to bring back later.
        QCOMPARE(rows(model), (QStringList{QStringLiteral("7:-"), QStringLiteral("8:x"), QStringLiteral("9:-")}));
        QCOMPARE(model.index(2).data(GovernanceLabelsListModel::NameRole).toString(), QStringLiteral("<b>Forever</b>"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.toggleLabel(0);
        QVERIFY(model.hasPendingChanges());
        // The second toggle brings the row back to what the server said, so nothing is pending any
        // more. Pending means a difference from the loaded state, not that something was clicked.
        model.toggleLabel(0);
        QVERIFY(!model.hasPendingChanges());
        QCOMPARE(changed.size(), 2);
        // The third argument of dataChanged lists the roles. Naming only the selection spares
        // views from reading the name or the colour again.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{GovernanceLabelsListModel::SelectedRole});

        // One below the first row and one past the last. Neither may change a row or emit a
        // signal.
        for (int invalid : {-1, 3})
            model.toggleLabel(invalid);
        QCOMPARE(changed.size(), 2);

        // every label on its own, whatever the behaviour
        model.setLabelBehavior(GovernanceLabelsListModel::LabelBehavior::UniqueLabel);
        model.toggleLabel(0);
        model.toggleLabel(2);
        // All three are selected at once although the behaviour is now UniqueLabel, so
        // toggleLabel() does not deselect the others.
        QCOMPARE(rows(model), (QStringList{QStringLiteral("7:x"), QStringLiteral("8:x"), QStringLiteral("9:x")}));
        changed.clear();
        model.reset();
        QCOMPARE(rows(model), (QStringList{QStringLiteral("7:-"), QStringLiteral("8:x"), QStringLiteral("9:-")}));
        // Rows 0 and 2 differ from the loaded state and row 1 does not, so reset() emits once for
        // each changed row and skips the one between them.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);
        QVERIFY(!model.hasPendingChanges());
    }

    void applySendsEachChangeAndReloadsOnce()
    {
        const auto loaded = loadedModel();
        GovernanceLabelsListModel &model = loaded->model;
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 3; }));
        // Drops the request of the first load, so that sent() shows just what apply() causes.
        m_fixture->server.clearRequests();
        const int refreshesBefore = loaded->refreshes;

        model.toggleLabel(0); // apply 7
        model.toggleLabel(1); // remove 8
        QSignalSpy busy(&model, &GovernanceLabelsListModel::busyChanged);
        model.apply();
        // Busy has to be set before apply() returns, while its requests are still under way.
        QVERIFY(model.busy());
        QVERIFY(QTest::qWaitFor([&model] { return !model.busy(); }));
        // One signal for the start and one for the end, however many labels were changed.
        QCOMPARE(busy.size(), 2);
        // Two changes, but a single reload once both have been answered.
        QCOMPARE(loaded->refreshes, refreshesBefore + 1);
        // The reload may still be on its way when busy ends, so the test waits for the third
        // request: one POST, one DELETE and the GET.
        QVERIFY(QTest::qWaitFor([this] { return m_fixture->sent().size() == 3; }));
        QVERIFY(QTest::qWaitFor([&model] { return rows(model) == QStringList{QStringLiteral("7:x"), QStringLiteral("8:-"), QStringLiteral("9:-")}; }));
        // the two requests run at once and may reach the server in either order; the reload follows both
        QStringList sent = m_fixture->sent();
        QCOMPARE(sent.size(), 3);
        // Taking the last entry off proves that the reload came after both changes. The rest is
        // sorted, as its order is open.
        QCOMPARE(sent.takeLast(), QStringLiteral("GET 1234/retention/available"));
        sent.sort();
        QCOMPARE(sent, (QStringList{QStringLiteral("DELETE 1234/RETENTION/8"), QStringLiteral("POST 1234/RETENTION/7")}));
        // After the reload the new selection is the server's state, so it no longer counts as a
        // change.
        QVERIFY(!model.hasPendingChanges());
        QVERIFY(loaded->errors.isEmpty());
    }

    void applyWithoutChangesSendsNothing()
    {
        const auto loaded = loadedModel();
        GovernanceLabelsListModel &model = loaded->model;
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 3; }));
        m_fixture->server.clearRequests();
        QSignalSpy busy(&model, &GovernanceLabelsListModel::busyChanged);
        model.apply();
        // Busy goes on and off again inside apply(), and both signals are already there without
        // waiting. With nothing to change there is no reload either.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!model.busy());
        QCOMPARE(m_fixture->server.requests().size(), 0);
    }

    void failedRequestShowsTheServersMessageAndTheServersState()
    {
        const auto loaded = loadedModel();
        GovernanceLabelsListModel &model = loaded->model;
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 3; }));
        // Refuses only the request that applies label 9. The one for label 7 passes, which gives
        // an apply() with a mixed result.
        m_fixture->server.addFault(ServerFault::status(403, TestServer::ocsJson(403, QStringLiteral("Only <i>admins</i> may"), QJsonArray()))
                                       .on("POST", governanceLabelsApi + QStringLiteral("1234/RETENTION/9")));
        model.toggleLabel(2); // refused
        model.toggleLabel(0); // applied
        model.apply();
        QVERIFY(QTest::qWaitFor([&model] { return !model.busy(); }));
        // One message for the one refused label, with the server's text unchanged, markup
        // included.
        QCOMPARE(loaded->errors, QStringList{QStringLiteral("Only <i>admins</i> may")});
        // The refused label was selected locally, but the reload puts the server's state in its
        // place: 7 was added, 8 was there before and 9 stays off.
        QVERIFY(QTest::qWaitFor([&model] { return rows(model) == QStringList{QStringLiteral("7:x"), QStringLiteral("8:x"), QStringLiteral("9:-")}; }));
    }

    // A job that refuses its parameters reports the error inside start(), so the end of the last
    // request is reached while apply() is still running. The model must count such endings
    // correctly, or it would stay busy with no answer left to come.
    void applyWhoseEveryRequestFailsAtOnceStillFinishes()
    {
        const auto loaded = loadedModel();
        GovernanceLabelsListModel &model = loaded->model;
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 3; }));
        // The id "../7" would change the request path, so the job refuses it before anything is
        // sent.
        m_fixture->governance()->setLabels(QStringLiteral("retention"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("../7")}, {QStringLiteral("name"), QStringLiteral("Sneaky")}}});
        // Makes the model ask for its labels again. The answer replaces the three rows with the
        // new one.
        model.etagChanged();
        QVERIFY(QTest::qWaitFor([&model] { return model.rowCount() == 1; }));
        m_fixture->server.clearRequests();
        const int refreshesBefore = loaded->refreshes;

        model.toggleLabel(0);
        model.apply();
        // Not busy right after the call and without waiting, because no request is under way.
        QVERIFY(!model.busy());
        // There is one error with an empty text, since a refusal by the job itself has no server
        // message.
        QCOMPARE(loaded->errors, QStringList{QString()});
        // The reload follows even when all changes failed, so that the rows return to what the
        // server has.
        QCOMPARE(loaded->refreshes, refreshesBefore + 1);
        QVERIFY(QTest::qWaitFor([this] { return !m_fixture->sent().isEmpty(); }));
        QCOMPARE(m_fixture->sent(), QStringList{QStringLiteral("GET 1234/retention/available")});
    }
};

/// The labels dialog on the test server: three drop-downs filled from the server, changes applied
/// with its button, server texts shown as they are.
class TestGovernanceLabelsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<GovernanceFixture> m_fixture;

private Q_SLOTS:
    // The dialog's QML uses the registered types, so this has to happen before it is loaded.
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        m_fixture = std::make_unique<GovernanceFixture>();
        QVERIFY(m_fixture->start());
    }

    // Runs after the dialog of the test, a local variable, is gone, so the account and the server
    // outlive the window that uses them.
    void cleanup() { m_fixture.reset(); }

    void dialogLoadsAppliesAndReloads()
    {
        // Sensitivity gets one label and legal hold none. The retention labels are not set here,
        // so the backend's own are used, among them label 7 with the name "Keep 5 years".
        m_fixture->governance()->setLabels(QStringLiteral("sensitivity"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("name"), QStringLiteral("<b>Secret</b>")}}});
        m_fixture->governance()->setLabels(QStringLiteral("hold"), QJsonArray());
        m_fixture->governance()->assign(1234, QStringLiteral("retention"), QStringLiteral("7"));
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml")),
            {{QStringLiteral("fileName"), QStringLiteral("plan.txt")}, {QStringLiteral("fileId"), governanceFileId},
                {QStringLiteral("account"), QVariant::fromValue(m_fixture->account)}}));
        QCOMPARE(quick.window->title(), QStringLiteral("Apply labels"));
        // The boxes come in a fixed order: sensitivity, retention, legal hold. The pointers are
        // valid as long as the window exists.
        const QList<QQuickItem *> boxes = quick.items(QStringLiteral("governanceLabelsComboBox"));
        QCOMPARE(boxes.size(), 3);
        // sensitivity and retention have labels, legal hold none
        QVERIFY(QTest::qWaitFor([&boxes] { return boxes.at(0)->isEnabled() && boxes.at(1)->isEnabled(); }));
        QVERIFY(!boxes.at(2)->isEnabled());
        // A box with labels but no selection shows a placeholder, while the second box shows the
        // name of the label assigned above.
        QCOMPARE(boxes.at(0)->property("displayText").toString(), QStringLiteral("No label"));
        QCOMPARE(boxes.at(1)->property("displayText").toString(), QStringLiteral("Keep 5 years"));
        QQuickItem *apply = quick.item(QStringLiteral("governanceLabelsApply"));
        // With no pending change there is nothing to send, so the button starts disabled.
        QVERIFY(!apply->isEnabled());

        // The box hands out its model as a plain QObject. The cast gives access to the C++ side,
        // to check the state behind the display.
        auto *sensitivity = qobject_cast<GovernanceLabelsListModel *>(boxes.at(0)->property("model").value<QObject *>());
        QVERIFY(sensitivity);
        // Emits the signal a user's choice of the first entry would cause, without having to open
        // the drop-down.
        QMetaObject::invokeMethod(boxes.at(0), "activated", Q_ARG(int, 0));
        QVERIFY(sensitivity->hasPendingChanges());
        QVERIFY(QTest::qWaitFor([apply] { return apply->isEnabled(); }));
        // Clicks the middle of the button, converted to the scene coordinates that the window
        // expects.
        QTest::mouseClick(quick.window.get(), Qt::LeftButton, {}, apply->mapToScene(QPointF(apply->width() / 2, apply->height() / 2)).toPoint());
        // First the server must have the label. The wait after it is for the model, which still
        // has to finish its apply() and hold the label as selected.
        QVERIFY(QTest::qWaitFor([this] { return m_fixture->governance()->assigned(1234).contains(QStringLiteral("sensitivity/1")); }));
        QVERIFY(QTest::qWaitFor([sensitivity] {
            return !sensitivity->busy() && sensitivity->rowCount() == 1 && sensitivity->index(0).data(GovernanceLabelsListModel::SelectedRole).toBool();
        }));
        QVERIFY(!sensitivity->hasPendingChanges());
        // The box now shows the label's name with its angle brackets, as the server sent it.
        QCOMPARE(boxes.at(0)->property("displayText").toString(), QStringLiteral("<b>Secret</b>"));
        QVERIFY(!quick.shown(QStringLiteral("governanceLabelsError")));
        QVERIFY2(quick.warnings.isEmpty(), quick.warningText().constData());
    }

    void serverErrorsAreShownAsPlainText()
    {
        // Covers the GET requests for all three kinds of label, so the dialog fails on its first
        // load, before anything can be chosen.
        m_fixture->server.addFault(ServerFault::status(403, TestServer::ocsJson(403, QStringLiteral("<a href=x>Forbidden</a>"), QJsonArray()))
                                       .onPrefix("GET", governanceLabelsApi));
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml")),
            {{QStringLiteral("fileName"), QStringLiteral("plan.txt")}, {QStringLiteral("fileId"), governanceFileId},
                {QStringLiteral("account"), QVariant::fromValue(m_fixture->account)}}));
        QVERIFY(QTest::qWaitFor([&quick] { return quick.shown(QStringLiteral("governanceLabelsError")); }));
        QQuickItem *error = quick.item(QStringLiteral("governanceLabelsError"));
        // The text must equal the server's message character for character. The format check after
        // it makes sure that the link tag is shown as text and not rendered.
        QCOMPARE(error->property("text").toString(), QStringLiteral("<a href=x>Forbidden</a>"));
        QCOMPARE(error->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY2(quick.warnings.isEmpty(), quick.warningText().constData());
    }
};

// The three classes are registered separately, so each has its own fixture and its own once-only
// setup. The moc output is included last because the classes are declared in this source and not
// in a header.
VYN_TEST_CLASS(TestGovernanceJobs)
VYN_TEST_CLASS(TestGovernanceLabelsListModel)
VYN_TEST_CLASS(TestGovernanceLabelsDialog)
#include "testgovernancelabels.moc"
