/*
 * Serves the governance labels of one entity to a view and lets the user change the selection
 * before sending it. A new entity id or label type emits a refresh request, and the reply comes
 * back through setAvailableLabelsJsonData and replaces the rows. Each row holds the server's
 * assigned state next to the user's selected state, and apply starts one request for each row
 * where they differ. When the last request has ended, finishApply requests the labels again.
 * Account, entity id and label type must all be set before a refresh can go out.
 */
#include "governance/governancelabelslistmodel.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcGovernanceLabelsListModel, "holvane.gui.governance.labelslistmodel", QtInfoMsg)

QString governanceLabelText(const QJsonObject &label, const QString &key)
{
    // A missing key or a value of another type gives a null string; a numeric id of 7 is not
    // turned into "7".
    const QJsonValue value = label.value(key);
    return value.isString() ? value.toString() : QString();
}
} // namespace

GovernanceLabelsListModel::GovernanceLabelsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int GovernanceLabelsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which means a row of this model, has no children.
    return parent.isValid() ? 0 : int(_labels.size());
}

QVariant GovernanceLabelsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= _labels.size())
        return {};
    const LabelEntry &label = _labels.at(index.row());
    switch (role) {
    case IdRole:
        return label.id;
    case NameRole:
        return label.name;
    case PriorityRole:
        return label.priority;
    case DescriptionRole:
        return label.description;
    case ColorRole:
        return label.color;
    case SelectedRole:
        return label.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> GovernanceLabelsListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {NameRole, "name"},
        {PriorityRole, "priority"},
        {DescriptionRole, "description"},
        {ColorRole, "color"},
        {SelectedRole, "isSelected"},
    };
}

// Requests no data itself, unlike the setters for label type and entity id. If the account is set
// after those two, etagChanged can be used to send the refresh.
void GovernanceLabelsListModel::setAccount(const AccountPtr &account)
{
    if (_account == account)
        return;
    _account = account;
    Q_EMIT accountChanged();
}

void GovernanceLabelsListModel::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (_apiVersion == apiVersion)
        return;
    _apiVersion = apiVersion;
    Q_EMIT apiVersionChanged();
}

void GovernanceLabelsListModel::setEntityType(Governance::EntityType entityType)
{
    if (_entityType == entityType)
        return;
    _entityType = entityType;
    Q_EMIT entityTypeChanged();
}

void GovernanceLabelsListModel::setLabelType(Governance::LabelType labelType)
{
    if (_labelType == labelType)
        return;
    _labelType = labelType;
    Q_EMIT labelTypeChanged();
    emitRefreshData();
}

void GovernanceLabelsListModel::setEntityId(const QString &entityId)
{
    if (_entityId == entityId)
        return;
    _entityId = entityId;
    Q_EMIT entityIdChanged();
    emitRefreshData();
}

void GovernanceLabelsListModel::setLabelBehavior(LabelBehavior labelBehavior)
{
    if (_labelBehavior == labelBehavior)
        return;
    _labelBehavior = labelBehavior;
    Q_EMIT labelBehaviorChanged();
}

void GovernanceLabelsListModel::setAvailableLabelsJsonData(const QJsonDocument &reply)
{
    _lastReply = reply.object();
    if (!validState()) {
        qCWarning(lcGovernanceLabelsListModel) << "setting data in an invalid model state";
        return;
    }
    // A reply without the "ocs" key leaves the present rows untouched.
    if (hasReceivedAllData())
        refreshModel();
}

void GovernanceLabelsListModel::toggleLabel(int row)
{
    if (row < 0 || row >= _labels.size()) {
        qCWarning(lcGovernanceLabelsListModel) << "impossible to toggle the selected state of a label with invalid index" << row;
        return;
    }
    // Each label is toggled on its own, whatever the label behaviour.
    _labels[row].selected = !_labels[row].selected;
    Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    // Checked again over all rows, because toggling a label back may remove the last difference.
    setHasPendingChanges(checksForPendingChanges());
}

void GovernanceLabelsListModel::etagChanged()
{
    emitRefreshData();
}

// Ignored while requests are being started or are still running, as the last of them to end calls
// finishApply anyway.
void GovernanceLabelsListModel::labelsWereModified()
{
    if (!_applying && _pendingRequests.isEmpty())
        finishApply();
}

// Returns each selection to the assigned state and reports only the rows that change, so the view
// redraws no others.
void GovernanceLabelsListModel::reset()
{
    for (int row = 0; row < _labels.size(); ++row) {
        LabelEntry &label = _labels[row];
        if (label.selected == label.assigned)
            continue;
        label.selected = label.assigned;
        Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
    setHasPendingChanges(false);
}

void GovernanceLabelsListModel::apply()
{
    setBusy(true);
    // Holds back finishApply during the loop. A request that fails inside its own start would
    // otherwise leave the pending set empty and end the whole run while later labels are still
    // waiting to be sent.
    _applying = true;
    bool changed = false;
    for (const LabelEntry &label : std::as_const(_labels)) {
        // A label that is assigned but no longer selected is removed, one that is selected but not
        // assigned is added, and equal states need no request.
        if (label.selected == label.assigned)
            continue;
        changed = true;
        if (label.selected)
            addLabel(label.id);
        else
            removeLabel(label.id);
    }
    _applying = false;

    if (!changed) {
        // Without a request nothing would end the busy state later, so it is cleared here.
        setBusy(false);
        return;
    }
    // Requests that failed at their start have reported already; the others finish later.
    if (_pendingRequests.isEmpty())
        finishApply();
}

bool GovernanceLabelsListModel::validState() const
{
    return !_entityId.isEmpty() && _labelType != Governance::LabelType::InvalidLabelType && _account;
}

bool GovernanceLabelsListModel::hasReceivedAllData() const
{
    return _lastReply.contains(QLatin1String("ocs"));
}

bool GovernanceLabelsListModel::checksForPendingChanges() const
{
    return std::any_of(_labels.cbegin(), _labels.cend(), [](const LabelEntry &label) { return label.selected != label.assigned; });
}

void GovernanceLabelsListModel::setHasPendingChanges(bool hasPendingChanges)
{
    if (_hasPendingChanges == hasPendingChanges)
        return;
    _hasPendingChanges = hasPendingChanges;
    Q_EMIT hasPendingChangesChanged();
}

// Emits on every call, even when the value stays the same, unlike the other setters.
void GovernanceLabelsListModel::setBusy(bool busy)
{
    _busy = busy;
    Q_EMIT busyChanged();
}

void GovernanceLabelsListModel::emitRefreshData()
{
    if (!validState()) {
        qCWarning(lcGovernanceLabelsListModel) << "cannot Q_EMIT refreshData signal from an invalid model state";
        return;
    }
    // Dropping the old reply makes hasReceivedAllData false until a new one arrives.
    _lastReply = {};
    Q_EMIT refreshAvailableLabelsData(_labelType, _entityId);
}

// Returns the "data" value inside "ocs", or null if it is missing. refreshModel turns null into an
// empty array, so a reply with an empty "ocs" object clears the list.
QJsonValue GovernanceLabelsListModel::readOcsReply(const QJsonObject &reply)
{
    const QJsonObject ocs = reply.value(QLatin1String("ocs")).toObject();
    if (!ocs.contains(QLatin1String("data"))) {
        // the reply's shape only: its labels are the server's business
        qCWarning(lcGovernanceLabelsListModel) << "wrong format for reply, keys:" << reply.keys();
        return QJsonValue::Null;
    }
    return ocs.value(QLatin1String("data"));
}

void GovernanceLabelsListModel::refreshModel()
{
    const QJsonArray labels = readOcsReply(_lastReply).toArray();
    qCDebug(lcGovernanceLabelsListModel) << "label type:" << _labelType << "entity id:" << _entityId
                                         << "label behavior:" << _labelBehavior << "data:" << labels.size() << "labels";

    beginResetModel();
    _labels.clear();
    _labels.reserve(labels.size());
    for (const QJsonValue &value : labels) {
        const QJsonObject label = value.toObject();
        // Used for both states of the row, so a fresh row starts without a difference and earlier
        // unsent selections are gone.
        const bool assigned = label.value(QLatin1String("isAssigned")).toBool(false);
        _labels.append({
            governanceLabelText(label, QStringLiteral("id")),
            governanceLabelText(label, QStringLiteral("name")),
            label.value(QLatin1String("priority")).toInt(0),
            governanceLabelText(label, QStringLiteral("description")),
            governanceLabelText(label, QStringLiteral("color")),
            assigned,
            assigned,
        });
    }
    _lastReply = {};
    endResetModel();
    // Emitted after endResetModel, so receivers that query the model already see the new rows.
    Q_EMIT isEmptyChanged();
    setHasPendingChanges(false);
}

void GovernanceLabelsListModel::addLabel(const QString &labelId)
{
    startLabelRequest(new ApplyGovernanceLabel(this), labelId);
}

void GovernanceLabelsListModel::removeLabel(const QString &labelId)
{
    startLabelRequest(new DeleteGovernanceLabel(this), labelId);
}

// Runs one add or remove job and tracks it by label id until it succeeds or fails. Both outcomes
// go through ended, which finishes the run once no other request is left; a failure is reported
// first.
void GovernanceLabelsListModel::startLabelRequest(TypedWithLabelIdGovernanceNetworkJob *job, const QString &labelId)
{
    // Entered before start, because a job may end within that call. Inserted afterwards, its id
    // would never be removed and the run would stay busy.
    _pendingRequests.insert(labelId);
    job->setAccount(_account);
    job->setLabelType(_labelType);
    job->setEntityId(_entityId);
    const auto ended = [this, job, labelId] {
        _pendingRequests.remove(labelId);
        // The job is still emitting the signal that led here, so it must not be deleted directly.
        job->deleteLater();
        if (!_applying && _pendingRequests.isEmpty())
            finishApply();
    };
    connect(job, &GovernanceNetworkJob::finished, this, ended);
    connect(job, &GovernanceNetworkJob::finishedWithError, this, [this, ended](int errorCode, const QString &errorMessage) {
        qCWarning(lcGovernanceLabelsListModel) << "a label request failed with" << errorCode;
        Q_EMIT displayError(errorMessage);
        ended();
    });
    job->setLabelId(labelId);
    job->start();
}

// Also runs after failed requests; the refresh then brings back the state the server really holds,
// whichever changes it accepted.
void GovernanceLabelsListModel::finishApply()
{
    setHasPendingChanges(false);
    emitRefreshData();
    setBusy(false);
}

} // namespace Vyn
