/*
 * Lets a user view and edit a status held in _userStatus, with a UserStatusConnector doing the
 * traffic. init() subscribes to the connector and starts both fetches; the first fetched status
 * sets _userStatusLoaded, which opens the edit methods. Message, emoji, predefined status and
 * clear time change only the local copy until setUserStatus() sends it, whereas setOnlineStatus()
 * sends at once. Each set request leaves an entry in _pendingOperations, and the success or error
 * answer takes the oldest one out, which decides whether finished() is emitted. The remaining
 * functions turn clear times into translated text.
 */
#include "userstatusselectormodel.h"

#include "libsync/theme.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vyn {

namespace {

// The default level is info, so the debug line in setUserIndex() stays silent unless logging rules
// enable it, while the warnings are printed.
Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "holvane.gui.userstatusdialogmodel", QtInfoMsg)

constexpr int userStatusHalfHourSecs = 30 * 60;
constexpr int userStatusOneHourSecs = 60 * 60;
constexpr int userStatusFourHoursSecs = 4 * 60 * 60;

// Builds a clear time relative to when it is applied. Only the type and _period are set here, so
// readers must check _type before using another field.
ClearAt userStatusPeriod(int seconds)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Period;
    clearAt._period = seconds;
    return clearAt;
}

// Builds a clear time for the end of a calendar span. The callers pass "day" or "week", and
// clearAtReadable() compares against the same "day" text, so the spellings must stay in step.
ClearAt userStatusEndOf(const QString &span)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::EndOf;
    clearAt._endof = span;
    return clearAt;
}

int userStatusRoundedUp(int value, int unit)
{
    // The division is done in double because an int division would drop the remainder before ceil
    // sees it: 61 seconds in units of 60 gives 1.02 and so 2, while 120 gives exactly 2.
    return static_cast<int>(std::ceil(static_cast<double>(value) / unit));
}

} // namespace

// Starts without a connector, so nothing loads and edits are ignored until setUserIndex() supplies
// one.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

// Begins loading during construction. The "no-id" status is a placeholder that
// onUserStatusFetched() overwrites field by field.
UserStatusSelectorModel::UserStatusSelectorModel(QSharedPointer<UserStatusConnector> userStatusConnector, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(QStringLiteral("no-id"), QString(), QString(), UserStatus::OnlineStatus(0), false, {})
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    init();
}

// Like the constructor above, but with the caller's clock. The provider must not be null, since
// clearAtReadable() dereferences it for timestamps.
UserStatusSelectorModel::UserStatusSelectorModel(QSharedPointer<UserStatusConnector> userStatusConnector,
                                                 std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

// Shows a given status without any connector. init() is not called and _userStatusLoaded stays
// false, so the setters leave this status as it is and nothing is sent; the getters and the
// readable clear time work.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
                                                 QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
{
}

UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : UserStatusSelectorModel(userStatus, std::make_unique<DateTimeProvider>(), parent)
{
}

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// Switches the model to another account. There is no check for an unchanged index, so passing the
// current one again drops local edits and reloads from the server.
void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    // A negative index is rejected before reset(), which leaves the account loaded so far
    // untouched.
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // Must run before the connector is replaced: it detaches from the old account, whose late
    // answers would otherwise be taken for the new one's.
    reset();
    _userIndex = userIndex;
    Q_EMIT userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << userIndex;
    _userStatusConnector = UserModel::instance()->userStatusConnector(userIndex);
    init();
}

// Subscribes to the connector and requests the data. It must run once per connector, with reset()
// before the next one; a second run would double the connections and handle every answer twice.
void UserStatusSelectorModel::init()
{
    // Without a connector the model simply stays unloaded, and the edit methods keep returning
    // early.
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.data();
    // The connections are made before the fetches below, so that an answer emitted from within a
    // fetch call is not lost.
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this, &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared);

    connector->fetchUserStatus();
    connector->fetchPredefinedUserStatuses();
    Q_EMIT busyStatusSupportedChanged();
}

void UserStatusSelectorModel::reset()
{
    // The connector is shared and may outlive this model's reference, so releasing the pointer
    // alone would not stop its signals.
    if (_userStatusConnector)
        disconnect(_userStatusConnector.data(), nullptr, this, nullptr);
    _userStatusConnector.reset();
    // The answers to these requests can no longer arrive here. Entries left behind would be
    // matched with the next account's answers.
    _pendingOperations.clear();
    _userStatus = UserStatus();
    _predefinedStatuses.clear();
    _errorMessage.clear();
    if (_userStatusLoaded) {
        _userStatusLoaded = false;
        Q_EMIT userStatusLoadedChanged();
    }
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
    Q_EMIT predefinedStatusesChanged();
    Q_EMIT errorMessageChanged();
    Q_EMIT busyStatusSupportedChanged();
}

// Takes over the server's status, replacing edits that have not been sent.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
    // Announced after the fields are filled, so a listener reacting to the loaded state already
    // reads the fetched status. Later fetches do not repeat the signal.
    if (!_userStatusLoaded) {
        _userStatusLoaded = true;
        Q_EMIT userStatusLoadedChanged();
    }
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    Q_EMIT predefinedStatusesChanged();
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // Choosing the current state again sends no request, and therefore brings no finished()
    // either.
    if (!_userStatusLoaded || !_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    // Hands over the whole of _userStatus, so message, emoji or clear time edits not yet sent go
    // along with the new state.
    sendSetRequest(SetUserStatusOperation::OnlineStatus);
    Q_EMIT userStatusChanged();
}

// Changes the local copy only; setUserStatus() sends it.
void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    if (!_userStatusLoaded)
        return;
    _userStatus.setMessage(message);
    // Once the text is edited it no longer is the server's predefined one, so the mark is removed.
    // The emoji setter does the same.
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    if (!_userStatusLoaded)
        return;
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

// Copies everything but the online state, which the user chooses separately. The clear time comes
// from the predefined status too, hence the second signal.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    if (!_userStatusLoaded)
        return;
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    if (!_userStatusLoaded)
        return;
    // DontClear yields an empty optional, which removes a clear time set earlier.
    _userStatus.setClearAt(clearStageTypeToDateTime(clearStageType));
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector)
        return;
    // Removes the message of an earlier failure, so that an error shown afterwards belongs to this
    // attempt.
    _errorMessage.clear();
    Q_EMIT errorMessageChanged();
    sendSetRequest(SetUserStatusOperation::StatusMessage);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector)
        return;
    _errorMessage.clear();
    Q_EMIT errorMessageChanged();
    // Nothing is queued here, because clearing is answered by its own signals, messageCleared or
    // CouldNotClearMessage, and not by userStatusSet.
    _userStatusConnector->clearMessage();
}

void UserStatusSelectorModel::sendSetRequest(SetUserStatusOperation operation)
{
    // Queued before the call, so that an answer emitted from within setUserStatus() finds its
    // entry.
    _pendingOperations.enqueue(operation);
    if (_userStatusConnector->setUserStatus(_userStatus))
        return;
    // Nothing was sent, so no answer comes: drop the entry just queued.
    for (qsizetype i = _pendingOperations.size() - 1; i >= 0; --i) {
        // Searching from the back takes the newest entry of this kind. With OnlineStatus,
        // StatusMessage and a refused OnlineStatus in the queue, index 2 goes and the older two
        // keep waiting for their answers.
        if (_pendingOperations.at(i) == operation) {
            _pendingOperations.removeAt(i);
            break;
        }
    }
}

// Matches a success with the oldest request, which relies on answers arriving in the order of the
// requests. A sent message finishes the dialog in each case, a sent online state only with
// _finishOnOnlineStatusSet.
void UserStatusSelectorModel::onUserStatusSet()
{
    // A success with no entry of this model waiting is treated like a changed online state.
    if (_pendingOperations.isEmpty()) {
        if (_finishOnOnlineStatusSet)
            Q_EMIT finished();
        return;
    }
    const SetUserStatusOperation operation = _pendingOperations.dequeue();
    if (operation == SetUserStatusOperation::StatusMessage
        || (operation == SetUserStatusOperation::OnlineStatus && _finishOnOnlineStatusSet)) {
        Q_EMIT finished();
    }
}

void UserStatusSelectorModel::onMessageCleared()
{
    Q_EMIT finished();
}

// Drops the status but, unlike reset(), keeps the connector, its connections, the queue and the
// predefined list. A later userStatusFetched therefore loads the model again.
void UserStatusSelectorModel::unload()
{
    _userStatus = UserStatus();
    if (_userStatusLoaded) {
        _userStatusLoaded = false;
        Q_EMIT userStatusLoadedChanged();
    }
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

// Translates a connector error into text for the user. Only the errors that leave no usable status
// unload the model; after the others, editing can go on.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << error;

    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        unload();
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        unload();
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        // A failed request uses up its entry just as a successful one does. If it stayed, each
        // later answer would be matched with the request before its own.
        if (!_pendingOperations.isEmpty())
            _pendingOperations.dequeue();
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

void UserStatusSelectorModel::setError(const QString &message)
{
    _errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void UserStatusSelectorModel::setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet)
{
    if (finishOnOnlineStatusSet == _finishOnOnlineStatusSet)
        return;
    _finishOnOnlineStatusSet = finishOnOnlineStatusSet;
    Q_EMIT finishOnOnlineStatusSetChanged();
}

QVariantList UserStatusSelectorModel::predefinedStatusesForQml() const
{
    QVariantList result;
    result.reserve(_predefinedStatuses.size());
    for (const UserStatus &status : _predefinedStatuses)
        result.append(QVariant::fromValue(status));
    return result;
}

// Pairs each stage's label with its enum value, in the order of _clearStages, so a view can show
// the text and pass the value to setClearAt().
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList result;
    for (const ClearStageType stage : _clearStages) {
        result.append(QVariantMap{{QStringLiteral("display"), clearAtStageToString(stage)},
                                  {QStringLiteral("clearStageType"), QVariant::fromValue(stage)}});
    }
    return result;
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    // Without a connector the answer is false, which is why init() and reset() both emit
    // busyStatusSupportedChanged.
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

// Despite the name no date is computed: the result is a period in seconds, the end of a day or
// week, or nothing for DontClear. FourHour, for example, gives a period of 14400.
Optional<ClearAt> UserStatusSelectorModel::clearStageTypeToDateTime(ClearStageType type)
{
    switch (type) {
    case ClearStageType::HalfHour:
        return userStatusPeriod(userStatusHalfHourSecs);
    case ClearStageType::OneHour:
        return userStatusPeriod(userStatusOneHourSecs);
    case ClearStageType::FourHour:
        return userStatusPeriod(userStatusFourHoursSecs);
    case ClearStageType::Today:
        return userStatusEndOf(QStringLiteral("day"));
    case ClearStageType::Week:
        return userStatusEndOf(QStringLiteral("week"));
    case ClearStageType::DontClear:
        break;
    }
    return {};
}

QString UserStatusSelectorModel::clearAtStageToString(ClearStageType stage)
{
    switch (stage) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    // Reached only by a value outside the enumerators, for instance an integer cast to the enum.
    return tr("Don't clear");
}

// Picks the largest fitting unit and rounds up, so the time left is not understated: 61 seconds
// reads as 2 minutes and 3601 as 2 hours. Zero and negative differences, meaning the moment has
// passed, read as less than a minute.
QString UserStatusSelectorModel::timeDifferenceToString(int differenceSecs)
{
    if (differenceSecs < 60)
        return tr("Less than a minute");
    if (differenceSecs < 3600)
        return tr("%n minute(s)", "", userStatusRoundedUp(differenceSecs, 60));
    if (differenceSecs < 86400)
        return tr("%n hour(s)", "", userStatusRoundedUp(differenceSecs, 3600));
    // Rounds to hours and then to days: 86400 seconds are 24 hours and 1 day, 86401 are 25 hours
    // and so 2 days.
    return tr("%n day(s)", "", userStatusRoundedUp(userStatusRoundedUp(differenceSecs, 3600), 24));
}

QString UserStatusSelectorModel::clearAtReadable(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return tr("Don't clear");
    switch (clearAt->_type) {
    case ClearAtType::Timestamp: {
        const qint64 now = _dateTimeProvider->currentDateTime().toSecsSinceEpoch();
        const qint64 difference = static_cast<qint64>(clearAt->_timestamp) - now;
        // Clamped before narrowing, since a timestamp far in the future would otherwise wrap and
        // could read as already past.
        return timeDifferenceToString(static_cast<int>(std::clamp<qint64>(difference, INT_MIN, INT_MAX)));
    }
    case ClearAtType::EndOf:
        // Every span other than "day" is shown as the week.
        return clearAt->_endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Period:
        // A period is shown at its full length and does not count down, as it has no starting
        // point: 1800 always reads as 30 minutes.
        return timeDifferenceToString(clearAt->_period);
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtReadable(status.clearAt());
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtReadable(_userStatus.clearAt());
}

} // namespace Vyn
