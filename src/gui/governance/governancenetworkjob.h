#pragma once

#include "ocsjob.h"

#include "libsync/account.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

namespace Vyn {

namespace Governance {
Q_NAMESPACE

enum class EntityType { Files = 0, Mails = 1, Custom = 2 };
Q_ENUM_NS(EntityType)

enum class LabelType { Sensitivity = 0, Retention = 1, LegalHold = 2, InvalidLabelType = 3 };
Q_ENUM_NS(LabelType)

enum class ApiVersion { InvalidApiVersion = 0, Version_1 = 1 };
Q_ENUM_NS(ApiVersion)
} // namespace Governance

/// The one OCS request of a governance job: the verb is set by the job, the rest is OcsJob's.
class OcsGovernanceJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsGovernanceJob(const AccountPtr &account);

    void setMethod(const QByteArray &verb) { setVerb(verb); }
};

/**
 * A request to the server's governance app, declared in QML or made in code. A job whose
 * properties are all set when its QML component completes starts by itself; otherwise start()
 * sends it, once per call, with the properties as they are then. The reply travels only in the
 * signals: finished for an accepted OCS answer, finishedWithError for everything else (500 with
 * an empty message when a needed property is missing, and then nothing is sent).
 */
class GovernanceNetworkJob : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(Vyn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(Vyn::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(Vyn::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(QString customEntityType READ customEntityType WRITE setCustomEntityType NOTIFY customEntityTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
public:
    explicit GovernanceNetworkJob(QObject *parent = nullptr);

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] Governance::ApiVersion apiVersion() const { return _apiVersion; }
    [[nodiscard]] Governance::EntityType entityType() const { return _entityType; }
    [[nodiscard]] QString customEntityType() const { return _customEntityType; }
    [[nodiscard]] QString entityId() const { return _entityId; }

    void setAccount(const AccountPtr &account);
    void setApiVersion(Governance::ApiVersion apiVersion);
    void setEntityType(Governance::EntityType entityType);
    void setCustomEntityType(const QString &customEntityType);
    void setEntityId(const QString &entityId);

    /// "v1" for Version_1, "invalid" for InvalidApiVersion.
    [[nodiscard]] QString apiVersionAsString() const;
    /// "FILES", "MAILS" or the custom entity type.
    [[nodiscard]] QString entityTypeAsString() const;
    /// The number in the first eight characters of the entity id (a file id's own numeric part),
    /// without leading zeros; "-1" when they are no 32-bit number.
    [[nodiscard]] QString integerEntityIdAsString() const;
    /// The OCS job of the latest start while it runs.
    [[nodiscard]] OcsGovernanceJob *ocsJob() const { return _job; }

    void classBegin() override;
    void componentComplete() override;

public Q_SLOTS:
    virtual void start() = 0;

Q_SIGNALS:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void customEntityTypeChanged();
    void entityIdChanged();
    void started();
    void finished(const QJsonDocument &reply);
    void finishedWithError(int errorCode, const QString &errorMessage);

protected:
    [[nodiscard]] virtual QString buildPath() const = 0;
    [[nodiscard]] virtual bool checkParameters() const;
    /// The body of every start: checks, then sends @p verb to buildPath().
    void startRequest(const QByteArray &verb);

protected Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);

private:
    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    QString _customEntityType;
    QString _entityId;
    QPointer<OcsGovernanceJob> _job;
};

/// A governance job about one kind of label.
class TypedGovernanceNetworkJob : public GovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(Vyn::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
public:
    enum class Capitalization { UpCase = 0, LowCase = 1 };
    Q_ENUM(Capitalization)

    explicit TypedGovernanceNetworkJob(QObject *parent = nullptr);

    [[nodiscard]] Governance::LabelType labelType() const { return _labelType; }
    void setLabelType(Governance::LabelType labelType);

    /// "SENSITIVITY", "RETENTION", "HOLD", "invalid" (or in lower case).
    [[nodiscard]] QString labelTypeAsString(Capitalization capitalization) const;

Q_SIGNALS:
    void labelTypeChanged();

protected:
    [[nodiscard]] bool checkParameters() const override;

private:
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
};

/// A governance job about one label.
class TypedWithLabelIdGovernanceNetworkJob : public TypedGovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(QString labelId READ labelId WRITE setLabelId NOTIFY labelIdChanged)
public:
    explicit TypedWithLabelIdGovernanceNetworkJob(QObject *parent = nullptr);

    [[nodiscard]] QString labelId() const { return _labelId; }
    void setLabelId(const QString &labelId);

Q_SIGNALS:
    void labelIdChanged();

protected:
    [[nodiscard]] bool checkParameters() const override;
    /// The path of one label: ".../labels/<entity>/<id>/<TYPE>/<label id>".
    [[nodiscard]] QString buildLabelPath() const;

private:
    QString _labelId;
};

/// The labels applied to a file.
class GetGovernanceLabels : public GovernanceNetworkJob
{
    Q_OBJECT
public:
    using GovernanceNetworkJob::GovernanceNetworkJob;

public Q_SLOTS:
    void start() override;
    void start(const QString &entityId);

protected:
    [[nodiscard]] QString buildPath() const override;
};

/// The labels of one kind that may be applied to a file, each with "isAssigned".
class GetAvailableGovernanceLabels : public TypedGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;

public Q_SLOTS:
    void start() override;
    void start(Vyn::Governance::LabelType labelType, const QString &entityId);

protected:
    [[nodiscard]] QString buildPath() const override;
};

/// Applies a label to a file.
class ApplyGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;

public Q_SLOTS:
    void start() override;
    void start(const QString &labelId);

protected:
    [[nodiscard]] QString buildPath() const override;
};

/// Removes a label from a file.
class DeleteGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;

public Q_SLOTS:
    void start() override;
    void start(const QString &labelId);

protected:
    [[nodiscard]] QString buildPath() const override;
};

} // namespace Vyn
