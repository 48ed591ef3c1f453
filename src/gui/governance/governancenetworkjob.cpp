// The requests to the server's governance app: reading a file's labels and those that may be
// applied to it, applying and removing one.

#include "governancenetworkjob.h"

#include <QLoggingCategory>

#include <limits>

namespace Vyn {

namespace {
// The threshold is info, so the debug line about each sent request stays silent unless logging
// rules enable it, while the warnings appear.
Q_LOGGING_CATEGORY(lcGovernanceNetwork, "holvane.gui.governance.network", QtInfoMsg)

const QString governanceLabelsPath = QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3");

// A label id comes from the server and becomes one path segment: it must not add segments,
// climb out of the path or start a query.
bool isPlainGovernancePathSegment(const QString &segment)
{
    // A dot segment would be resolved against the path before it, and an empty one would leave the
    // path ending in a slash, so both would address something other than a label.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    // The percent sign is refused too, because an escape such as %2F could stand for a slash. An
    // id like "12" passes, "a/b" and "a%2Fb" do not.
    return std::none_of(segment.cbegin(), segment.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('?') || c == QLatin1Char('#')
            || c == QLatin1Char('%') || c.category() == QChar::Other_Control;
    });
}
} // namespace

OcsGovernanceJob::OcsGovernanceJob(const AccountPtr &account)
    : OcsJob(account)
{
}

// --- GovernanceNetworkJob -----------------------------------------------------------------------

GovernanceNetworkJob::GovernanceNetworkJob(QObject *parent)
    : QObject(parent)
{
}

void GovernanceNetworkJob::setAccount(const AccountPtr &account)
{
    // Each setter in this hierarchy returns early on an equal value, so that the change signal
    // fires for real changes only and QML bindings do not re-evaluate for nothing.
    if (_account == account)
        return;
    _account = account;
    Q_EMIT accountChanged();
}

void GovernanceNetworkJob::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (_apiVersion == apiVersion)
        return;
    _apiVersion = apiVersion;
    Q_EMIT apiVersionChanged();
}

void GovernanceNetworkJob::setEntityType(Governance::EntityType entityType)
{
    if (_entityType == entityType)
        return;
    _entityType = entityType;
    Q_EMIT entityTypeChanged();
}

void GovernanceNetworkJob::setCustomEntityType(const QString &customEntityType)
{
    if (_customEntityType == customEntityType)
        return;
    _customEntityType = customEntityType;
    Q_EMIT customEntityTypeChanged();
}

void GovernanceNetworkJob::setEntityId(const QString &entityId)
{
    if (_entityId == entityId)
        return;
    _entityId = entityId;
    Q_EMIT entityIdChanged();
}

QString GovernanceNetworkJob::apiVersionAsString() const
{
    // There is no default case, which lets the compiler warn when a new enumerator is not handled.
    // The empty string below is reached only by a value outside the enum.
    switch (_apiVersion) {
    case Governance::ApiVersion::Version_1:
        return QStringLiteral("v1");
    case Governance::ApiVersion::InvalidApiVersion:
        return QStringLiteral("invalid");
    }
    return {};
}

QString GovernanceNetworkJob::entityTypeAsString() const
{
    // Although each type has a text, requests use only "FILES", since checkParameters accepts no
    // other entity type.
    switch (_entityType) {
    case Governance::EntityType::Files:
        return QStringLiteral("FILES");
    case Governance::EntityType::Mails:
        return QStringLiteral("MAILS");
    case Governance::EntityType::Custom:
        return _customEntityType;
    }
    return {};
}

QString GovernanceNetworkJob::integerEntityIdAsString() const
{
    // A file id is its number in eight digits followed by the server's instance id.
    bool ok = false;
    // For "00000042abc" the first eight characters are "00000042", which gives 42 and the text
    // "42". The conversion is decimal, so leading zeros have no special meaning. For "0042abcd"
    // the conversion fails and the result is "-1".
    const qlonglong id = _entityId.left(8).toLongLong(&ok);
    if (!ok || id < std::numeric_limits<qint32>::min() || id > std::numeric_limits<qint32>::max())
        return QStringLiteral("-1");
    return QString::number(id);
}

void GovernanceNetworkJob::classBegin()
{
}

void GovernanceNetworkJob::componentComplete()
{
    // QML calls this once the initial property values are in place. The check is virtual, so a
    // label job also waits for its label type and id. An incomplete job stays silent here, whereas
    // an explicit start() reports an error.
    if (checkParameters())
        start();
}

bool GovernanceNetworkJob::checkParameters() const
{
    // Derived classes call this first and add their own conditions, so a rule added here applies
    // to all of the requests.
    return _account && _apiVersion != Governance::ApiVersion::InvalidApiVersion && _entityType == Governance::EntityType::Files
        && !_entityId.isEmpty();
}

void GovernanceNetworkJob::startRequest(const QByteArray &verb)
{
    // The error is emitted before start() returns, so a caller has to connect to finishedWithError
    // beforehand. Neither started nor finished follows in this case.
    if (!checkParameters()) {
        qCWarning(lcGovernanceNetwork) << metaObject()->className() << "not started: its parameters are incomplete";
        Q_EMIT finishedWithError(500, QString());
        return;
    }
    // An earlier request still under way is left to report as well.
    auto *job = new OcsGovernanceJob(_account);
    // The QPointer turns null when the job is destroyed. A second start overwrites it, but the
    // connections of the first job remain, so both replies arrive through the same signals with
    // nothing to tell them apart.
    _job = job;
    // Connected before the job starts so that no result can be missed. With this object as
    // receiver, the connections end when it is destroyed.
    connect(job, &OcsGovernanceJob::jobFinished, this, &GovernanceNetworkJob::jobDone);
    connect(job, &OcsGovernanceJob::ocsError, this, &GovernanceNetworkJob::finishedWithError);
    // The path is built now from the current properties, so changing them later does not affect a
    // request already under way.
    job->setPath(buildPath());
    job->setMethod(verb);
    qCDebug(lcGovernanceNetwork) << "sending" << verb << job->path();
    job->start();
    Q_EMIT started();
}

// The status code is dropped on the way, so receivers of finished get the document alone.
void GovernanceNetworkJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_UNUSED(statusCode)
    Q_EMIT finished(reply);
}

// --- TypedGovernanceNetworkJob ------------------------------------------------------------------

TypedGovernanceNetworkJob::TypedGovernanceNetworkJob(QObject *parent)
    : GovernanceNetworkJob(parent)
{
}

void TypedGovernanceNetworkJob::setLabelType(Governance::LabelType labelType)
{
    if (_labelType == labelType)
        return;
    _labelType = labelType;
    Q_EMIT labelTypeChanged();
}

QString TypedGovernanceNetworkJob::labelTypeAsString(Capitalization capitalization) const
{
    // The texts are kept in lower case and raised on demand: LegalHold gives "hold" for LowCase
    // and "HOLD" for UpCase.
    QString text;
    switch (_labelType) {
    case Governance::LabelType::Sensitivity:
        text = QStringLiteral("sensitivity");
        break;
    case Governance::LabelType::Retention:
        text = QStringLiteral("retention");
        break;
    case Governance::LabelType::LegalHold:
        text = QStringLiteral("hold");
        break;
    case Governance::LabelType::InvalidLabelType:
        // the one text that keeps its case
        return capitalization == Capitalization::UpCase || capitalization == Capitalization::LowCase ? QStringLiteral("invalid") : QString();
    }
    switch (capitalization) {
    case Capitalization::UpCase:
        return text.toUpper();
    case Capitalization::LowCase:
        return text;
    }
    return {};
}

bool TypedGovernanceNetworkJob::checkParameters() const
{
    return GovernanceNetworkJob::checkParameters() && _labelType != Governance::LabelType::InvalidLabelType;
}

// --- TypedWithLabelIdGovernanceNetworkJob -------------------------------------------------------

TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob(QObject *parent)
    : TypedGovernanceNetworkJob(parent)
{
}

void TypedWithLabelIdGovernanceNetworkJob::setLabelId(const QString &labelId)
{
    if (_labelId == labelId)
        return;
    _labelId = labelId;
    Q_EMIT labelIdChanged();
}

bool TypedWithLabelIdGovernanceNetworkJob::checkParameters() const
{
    // The inherited checks run first. An empty id fails without a message of its own, as
    // startRequest logs that parameters are incomplete.
    if (!TypedGovernanceNetworkJob::checkParameters() || _labelId.isEmpty())
        return false;
    // The id goes into the path unescaped in buildLabelPath, so this check has to pass before a
    // path is built.
    if (!isPlainGovernancePathSegment(_labelId)) {
        qCWarning(lcGovernanceNetwork) << "refusing a label id that is no plain path segment";
        return false;
    }
    return true;
}

QString TypedWithLabelIdGovernanceNetworkJob::buildLabelPath() const
{
    // The pieces are joined before arg() so that all five placeholders are filled in one pass and
    // inserted text is not searched for placeholders again. File id "00000042abc" with sensitivity
    // label "7" gives "/ocs/v2.php/apps/governance/v1/labels/FILES/42/SENSITIVITY/7".
    return (governanceLabelsPath + QStringLiteral("/%4/%5"))
        .arg(apiVersionAsString(), entityTypeAsString(), integerEntityIdAsString(), labelTypeAsString(Capitalization::UpCase), labelId());
}

// --- the four requests --------------------------------------------------------------------------

void GetGovernanceLabels::start()
{
    startRequest(QByteArrayLiteral("GET"));
}

void GetGovernanceLabels::start(const QString &entityId)
{
    // The id is stored as the property, so a later start() without arguments repeats the request
    // for this file.
    setEntityId(entityId);
    start();
}

QString GetGovernanceLabels::buildPath() const
{
    return governanceLabelsPath.arg(apiVersionAsString(), entityTypeAsString(), integerEntityIdAsString());
}

void GetAvailableGovernanceLabels::start()
{
    startRequest(QByteArrayLiteral("GET"));
}

void GetAvailableGovernanceLabels::start(Governance::LabelType labelType, const QString &entityId)
{
    // Both properties are set before the request because buildPath reads them. Their change
    // signals therefore come before started.
    setLabelType(labelType);
    setEntityId(entityId);
    start();
}

QString GetAvailableGovernanceLabels::buildPath() const
{
    // This path takes the label type in lower case, as in ".../FILES/42/sensitivity/available",
    // while the path of a single label takes it in upper case.
    return (governanceLabelsPath + QStringLiteral("/%4/available"))
        .arg(apiVersionAsString(), entityTypeAsString(), integerEntityIdAsString(), labelTypeAsString(Capitalization::LowCase));
}

void ApplyGovernanceLabel::start()
{
    startRequest(QByteArrayLiteral("POST"));
}

void ApplyGovernanceLabel::start(const QString &labelId)
{
    // One job object can serve several labels in turn, since each call stores the new id before
    // the path is built.
    setLabelId(labelId);
    start();
}

QString ApplyGovernanceLabel::buildPath() const
{
    return buildLabelPath();
}

void DeleteGovernanceLabel::start()
{
    // Applying and deleting share the path from buildLabelPath, so the verb alone decides which of
    // the two happens.
    startRequest(QByteArrayLiteral("DELETE"));
}

void DeleteGovernanceLabel::start(const QString &labelId)
{
    setLabelId(labelId);
    start();
}

QString DeleteGovernanceLabel::buildPath() const
{
    return buildLabelPath();
}

} // namespace Vyn
