/*
 * Offers the status editor to QML as properties, with slots for the actions. Loading starts either
 * through setUserIndex() or through a constructor that takes a connector; the constructors that
 * take a status only display it. Property writes and slots work on the single _userStatus, and the
 * notify signals make bound views read it again. The private handlers receive the connector's
 * answers and use the queue of pending operations to tell which request an answer belongs to.
 */
#pragma once

#include "libsync/datetimeprovider.h"
#include "libsync/userstatus.h"
#include "libsync/userstatusconnector.h"

#include <QObject>
#include <QQueue>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace Vyn {

/**
 * Behind the user status window: loads one account's status and the server's predefined
 * statuses through the account's user-status connector, keeps the status being edited, sends
 * changes, turns connector errors into messages and tells the window when it may close
 * (finished).
 *
 * Edits are ignored until the account's status has loaded.
 */
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(Vyn::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QVariantList predefinedStatuses READ predefinedStatusesForQml NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(bool userStatusLoaded READ userStatusLoaded NOTIFY userStatusLoadedChanged)
    Q_PROPERTY(bool finishOnOnlineStatusSet READ finishOnOnlineStatusSet WRITE setFinishOnOnlineStatusSet NOTIFY finishOnOnlineStatusSetChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // The choices for when a status is cleared. Registered with Q_ENUM so that the values can
    // travel through QVariant and QML.
    enum class ClearStageType { DontClear = 0, HalfHour = 1, OneHour = 2, FourHour = 3, Today = 4, Week = 5 };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // Starts fetching at once; userIndex() stays -1, as no index is involved.
    explicit UserStatusSelectorModel(QSharedPointer<UserStatusConnector> userStatusConnector, QObject *parent = nullptr);
    UserStatusSelectorModel(QSharedPointer<UserStatusConnector> userStatusConnector, std::unique_ptr<DateTimeProvider> dateTimeProvider,
                            QObject *parent = nullptr);
    // For a fixed status without a server connection. The clock decides how a timestamp is worded,
    // so a provider with a set time gives repeatable texts.
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    [[nodiscard]] int userIndex() const { return _userIndex; }
    [[nodiscard]] QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    [[nodiscard]] QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    [[nodiscard]] UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    // Sends the change immediately, unlike the message and emoji setters.
    void setOnlineStatus(UserStatus::OnlineStatus status);
    [[nodiscard]] QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    [[nodiscard]] QVariantList predefinedStatusesForQml() const;
    [[nodiscard]] QVariantList clearStageTypes() const;
    [[nodiscard]] QString clearAtDisplayString() const;
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }
    [[nodiscard]] bool busyStatusSupported() const;
    [[nodiscard]] bool userStatusLoaded() const { return _userStatusLoaded; }
    [[nodiscard]] bool finishOnOnlineStatusSet() const { return _finishOnOnlineStatusSet; }
    [[nodiscard]] QUrl onlineIcon() const;
    [[nodiscard]] QUrl awayIcon() const;
    [[nodiscard]] QUrl busyIcon() const;
    [[nodiscard]] QUrl dndIcon() const;
    [[nodiscard]] QUrl invisibleIcon() const;

    /// The status being edited.
    [[nodiscard]] UserStatus userStatus() const { return _userStatus; }

    /// "30 minutes", "Today", ... for a clear-at; "Don't clear" for none.
    [[nodiscard]] QString clearAtReadable(const Optional<ClearAt> &clearAt) const;
    // Reads only the clear time of the given status, so QML can label a predefined status without
    // selecting it.
    Q_INVOKABLE [[nodiscard]] QString clearAtReadable(const Vyn::UserStatus &status) const;
    // Empty for DontClear; otherwise a period or an end of day or week, not a point in time.
    [[nodiscard]] static Optional<ClearAt> clearStageTypeToDateTime(ClearStageType type);
    [[nodiscard]] static QString clearAtStageToString(ClearStageType stage);
    // Rounds up to whole minutes, hours or days; anything below 60 seconds, negative values
    // included, gives one common text.
    [[nodiscard]] static QString timeDifferenceToString(int differenceSecs);

public Q_SLOTS:
    // Negative indexes are ignored with a warning. Any other index discards the current status and
    // reloads.
    void setUserIndex(int userIndex);
    void setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet);
    /// Sends the edited status message.
    void setUserStatus();
    // Asks the server to remove the message; finished() follows when messageCleared arrives.
    void clearUserStatus();
    // Changes the local status only, so setUserStatus() has to follow for the choice to be sent.
    void setClearAt(Vyn::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const Vyn::UserStatus &predefinedStatus);

Q_SIGNALS:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusLoadedChanged();
    // Shared by message, emoji and online state, so a change to one makes bindings on all three
    // read again. The clear time text has its own signal.
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finishOnOnlineStatusSetChanged();
    /// The window may close.
    void finished();

private:
    // The kind of set request. Both kinds are answered by the same userStatusSet signal, so the
    // kind must be remembered here.
    enum class SetUserStatusOperation { OnlineStatus = 0, StatusMessage = 1 };

    void init();
    void reset();
    // Needs a connector; both callers check for it first.
    void sendSetRequest(SetUserStatusOperation operation);
    void setError(const QString &message);
    void unload();

    void onUserStatusFetched(const Vyn::UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<Vyn::UserStatus> &statuses);
    void onUserStatusSet();
    void onMessageCleared();
    void onError(Vyn::UserStatusConnector::Error error);

    // Stays -1 until setUserIndex() accepts an index.
    int _userIndex = -1;
    // Whether a successful change of the online state also emits finished(). Turn it off where the
    // window should stay open for editing the message.
    bool _finishOnOnlineStatusSet = true;
    QSharedPointer<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    // Holds the server's status and the user's unsent edits in one object, so there is no separate
    // copy to return to other than by fetching again.
    UserStatus _userStatus;
    // The gate for all edits: set by the first fetched status, cleared by reset() and unload().
    bool _userStatusLoaded = false;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    // Set requests still without an answer, oldest first. Each success or failure of a set request
    // removes the front entry.
    QQueue<SetUserStatusOperation> _pendingOperations;
    QString _errorMessage;
    // The order here is the order of clearStageTypes(). The list is not modified after
    // construction, as its CONSTANT property requires.
    QList<ClearStageType> _clearStages{ClearStageType::DontClear, ClearStageType::HalfHour, ClearStageType::OneHour,
                                       ClearStageType::FourHour, ClearStageType::Today, ClearStageType::Week};
};

} // namespace Vyn
