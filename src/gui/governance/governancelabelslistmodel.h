/*
 * Couples a label list to a view that edits it, keeping all network traffic outside the list
 * itself. The account, API version, entity and label type describe the file, and a refresh signal
 * passes label type and entity id to whoever runs the query. The resulting JSON document comes
 * back through a slot and fills the rows, which toggling then changes locally. Sending the changes
 * goes through the job types of governancenetworkjob.h, with the busy and pending-change flags
 * exposed as properties so that a view can follow the progress.
 */
#pragma once

#include "governance/governancenetworkjob.h"

#include "libsync/account.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace Vyn {

/**
 * The labels of one kind that the server offers for one file, each with a selection that starts
 * as the server's assignment. The model fetches nothing itself: it asks with
 * refreshAvailableLabelsData and is handed the reply through setAvailableLabelsJsonData. apply()
 * sends one apply or delete request per changed label and reloads once all of them ended;
 * reset() returns the selection to the server's state.
 */
class GovernanceLabelsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(Vyn::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(Vyn::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(Vyn::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
    Q_PROPERTY(LabelBehavior labelBehavior READ labelBehavior WRITE setLabelBehavior NOTIFY labelBehaviorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY hasPendingChangesChanged)
public:
    enum LabelsListModelRoles {
        // Starts above Qt::UserRole so that these roles cannot collide with the ones Qt reserves,
        // such as Qt::DisplayRole. The following roles count up from here, so their order fixes
        // their numbers.
        IdRole = Qt::UserRole + 1,
        NameRole,
        PriorityRole,
        DescriptionRole,
        ColorRole,
        SelectedRole,
    };
    Q_ENUM(LabelsListModelRoles)

    enum class LabelBehavior { UniqueLabel = 0, MultipleLabels = 1, UnknownLabelbehavior = 2 };
    Q_ENUM(LabelBehavior)

    explicit GovernanceLabelsListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] Governance::ApiVersion apiVersion() const { return _apiVersion; }
    [[nodiscard]] Governance::EntityType entityType() const { return _entityType; }
    [[nodiscard]] Governance::LabelType labelType() const { return _labelType; }
    [[nodiscard]] QString entityId() const { return _entityId; }
    [[nodiscard]] LabelBehavior labelBehavior() const { return _labelBehavior; }
    [[nodiscard]] bool busy() const { return _busy; }
    // Computed from the list on each call rather than stored, unlike busy and hasPendingChanges.
    // Code that takes the list from empty to filled or back therefore has to emit isEmptyChanged
    // itself, or bindings keep the old value.
    [[nodiscard]] bool isEmpty() const { return _labels.isEmpty(); }
    [[nodiscard]] bool hasPendingChanges() const { return _hasPendingChanges; }

    void setAccount(const AccountPtr &account);
    void setApiVersion(Governance::ApiVersion apiVersion);
    void setEntityType(Governance::EntityType entityType);
    void setLabelType(Governance::LabelType labelType);
    void setEntityId(const QString &entityId);
    void setLabelBehavior(LabelBehavior labelBehavior);

Q_SIGNALS:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void labelTypeChanged();
    void entityIdChanged();
    void labelBehaviorChanged();
    void busyChanged();
    void isEmptyChanged();
    void hasPendingChangesChanged();
    // The parameters match GetAvailableGovernanceLabels::start(labelType, entityId), so the signal
    // can be connected straight to it. The enum is written with its full namespace because Qt's
    // string-based signatures compare type names literally.
    void refreshAvailableLabelsData(Vyn::Governance::LabelType labelType, const QString &entityId);
    void displayError(const QString &errorMessage);

public Q_SLOTS:
    // Takes the same argument as GovernanceNetworkJob::finished, so a job's reply can be connected
    // here without an adapter.
    void setAvailableLabelsJsonData(const QJsonDocument &reply);
    void toggleLabel(int row);
    void etagChanged();
    void labelsWereModified();
    void reset();
    void apply();

private:
    struct LabelEntry
    {
        QString id;
        QString name;
        int priority = 0;
        QString description;
        QString color;
        // Two flags keep the server's state apart from the local choice. With assigned true and
        // selected false the label is to be removed, with false and true it is to be applied, and
        // equal values mean no change.
        bool assigned = false;
        bool selected = false;
    };

    [[nodiscard]] bool validState() const;
    [[nodiscard]] bool hasReceivedAllData() const;
    [[nodiscard]] bool checksForPendingChanges() const;
    void setHasPendingChanges(bool hasPendingChanges);
    void setBusy(bool busy);
    void emitRefreshData();
    void refreshModel();
    static QJsonValue readOcsReply(const QJsonObject &reply);
    void addLabel(const QString &labelId);
    void removeLabel(const QString &labelId);
    // Takes the common base of ApplyGovernanceLabel and DeleteGovernanceLabel, so both kinds of
    // request can share one path. The virtual start() picks the verb.
    void startLabelRequest(TypedWithLabelIdGovernanceNetworkJob *job, const QString &labelId);
    void finishApply();

    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    // Not a usable kind until setLabelType is called: TypedGovernanceNetworkJob::checkParameters
    // refuses this value, so a job given it sends nothing.
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
    QString _entityId;
    QList<LabelEntry> _labels;
    LabelBehavior _labelBehavior = LabelBehavior::UnknownLabelbehavior;
    QJsonObject _lastReply;
    // A set holds an id once however often it is inserted, and keeps no order.
    QSet<QString> _pendingRequests;
    bool _busy = false;
    bool _applying = false;
    bool _hasPendingChanges = false;
};

} // namespace Vyn
