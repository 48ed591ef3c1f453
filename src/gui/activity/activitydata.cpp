/*
 * Turns one activity object of a server's JSON reply into an Activity and derives from an Activity
 * the texts, icons and actions to show for it. fromActivityJson() fills the fields in one pass:
 * links are resolved against the account's URL, the rich subject is expanded into plain text, and
 * previews and action links are collected. The presentation helpers below it work from those
 * fields on every call and store nothing, so they also serve activities of the other types, such
 * as sync items. The rich subject's template and parameters stay in the Activity after expansion
 * because recentActivityPreviewText() expands them again without the object it uses as title.
 */
#include "activitydata.h"

#include "libsync/account.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>

#include <algorithm>

namespace Vyn {

const QString ActivityLink::FileProviderRetryUploadsVerb = QStringLiteral("FILE_PROVIDER_RETRY_UPLOADS");
const QString ActivityLink::RetryAllUploadsVerb = QStringLiteral("RETRY_ALL_UPLOADS");

namespace {

const QString activityDataSvgImageTemplate = QStringLiteral("image://svgimage-custom-color/%1");

// QMimeType::inherits() is true for the type itself as well as for its ancestors, so listing a
// type covers it and whatever derives from it.
bool inheritsAny(const QMimeType &mimeType, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&mimeType](const char *name) { return mimeType.inherits(QString::fromLatin1(name)); });
}

// The statuses that rule out dismissing. isDismissableActivity() and notificationPreviewActions()
// both rely on this set, which is narrower than what isSyncIssue() accepts: status 1 is a sync
// issue, yet it can still be dismissed.
bool isProblemItemStatus(int status)
{
    return status == 4 || status == 8 || status == 9 || status == 10;
}

} // namespace

// Missing keys give empty texts and a non-primary link; an entry with an empty label is kept here
// and filtered out later by activityActionMetadata().
ActivityLink ActivityLink::createFomJsonObject(const QJsonObject &obj)
{
    ActivityLink link;
    // The label can arrive percent-encoded: "Mark%20read" becomes "Mark read".
    link.label = QUrl::fromPercentEncoding(obj.value(QStringLiteral("label")).toString().toUtf8());
    link.link = obj.value(QStringLiteral("link")).toString();
    link.verb = obj.value(QStringLiteral("type")).toString().toUtf8();
    link.primary = obj.value(QStringLiteral("primary")).toBool(false);
    return link;
}

// Identity, not content: two fetches of the same activity compare equal even if their texts
// differ. The account is part of it because ids from different servers can coincide.
bool operator==(const Activity &a, const Activity &b)
{
    return a.type == b.type && a.id == b.id && a.accountId == b.accountId;
}

// Reversed on purpose of order: the later activity is the smaller one, so an ascending sort puts
// the newest first. Activities with the same time are neither smaller nor greater, though they
// need not be equal by operator==.
bool operator<(const Activity &a, const Activity &b)
{
    return a.dateTime > b.dateTime;
}

bool operator>(const Activity &a, const Activity &b)
{
    return a.dateTime < b.dateTime;
}

// Makes a link from the server absolute, borrowing from the account's URL what the text leaves
// out.
QUrl Activity::resolveLink(const QString &text, const QUrl &accountUrl)
{
    QUrl url = QUrl::fromUserInput(text);
    // Empty or unparsable text gives an empty URL, which lets callers test for a missing link with
    // isEmpty().
    if (!url.isValid())
        return {};
    // fromUserInput() can read a bare path as a local file, so the scheme has to be replaced
    // together with the host; otherwise the result could keep a file scheme in front of a server's
    // name.
    if (url.host().isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host());
    }
    if (url.port() == -1)
        url.setPort(accountUrl.port());
    return url;
}

// Builds an activity of type ActivityType. The account may be null: the account fields then keep
// their defaults and the activity does not count as the current user's.
Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    const QUrl accountUrl = account ? account->url() : QUrl();

    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QStringLiteral("object_type")).toString();
    // toInt() gives 0 when the value is missing or not a number, while the activity's own id is
    // read with toInteger(), which keeps 64-bit values.
    activity.objectId = json.value(QStringLiteral("object_id")).toInt();
    activity.objectName = json.value(QStringLiteral("object_name")).toString();
    activity.id = json.value(QStringLiteral("activity_id")).toInteger();
    activity.activityKind = json.value(QStringLiteral("type")).toString();
    if (account) {
        activity.accountDisplayName = account->displayName();
        activity.accountId = account->id();
    }
    activity.subject = json.value(QStringLiteral("subject")).toString();
    activity.message = json.value(QStringLiteral("message")).toString();
    // The object's name doubles as the path, which recentActivityPreviewText() uses as its last
    // source for a title.
    activity.filePath = activity.objectName;
    activity.link = resolveLink(json.value(QStringLiteral("link")).toString(), accountUrl);
    activity.dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QStringLiteral("icon")).toString();
    // The null check on the account must stay ahead of the davUser() call; && evaluates from left
    // to right.
    activity.isCurrentUserFileActivity = activity.objectType == QLatin1String("files") && account
        && json.value(QStringLiteral("user")).toString() == account->davUser();

    // Expected as a pair: the template text, then an object with its parameters. With fewer than
    // two elements the rich fields stay empty and activitySubjectText() falls back to the plain
    // subject.
    const QJsonArray richSubject = json.value(QStringLiteral("subject_rich")).toArray();
    if (richSubject.size() > 1) {
        activity.richSubjectTemplate = richSubject.at(0).toString();
        const QJsonObject parameters = richSubject.at(1).toObject();
        QStringList keys = parameters.keys();
        // The sorted order decides which parameter supplies a calendar activity's link below: with
        // links on both "calendar" and "event", the one on "calendar" is taken.
        std::sort(keys.begin(), keys.end());
        for (const QString &key : std::as_const(keys)) {
            const QJsonObject object = parameters.value(key).toObject();
            RichSubjectParameter parameter;
            parameter.link = resolveLink(object.value(QStringLiteral("link")).toString(), accountUrl);
            parameter.type = object.value(QStringLiteral("type")).toString();
            parameter.id = object.value(QStringLiteral("id")).toString();
            parameter.name = object.value(QStringLiteral("name")).toString();
            parameter.path = object.value(QStringLiteral("path")).toString();
            activity.subjectRichParameters.insert(key, QVariant::fromValue(parameter));
            // Applies only while the activity has no link of its own; parameters without a link
            // leave it empty, so the next one gets its turn.
            if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty())
                activity.link = parameter.link;
        }

        // A placeholder is a letter followed by at least one more permitted character, in braces:
        // "{file}" and "{file-1}" match, "{f}" does not and stays in the text.
        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        QString text = activity.richSubjectTemplate;
        // Matching runs over the untouched template while the replacements go into a copy, so the
        // iterator's positions are not disturbed by names of a different length.
        auto matches = placeholder.globalMatch(activity.richSubjectTemplate);
        while (matches.hasNext()) {
            const QString match = matches.next().captured(1);
            QString key = match;
            key.remove(braces);
            const auto found = activity.subjectRichParameters.constFind(key);
            // A placeholder without a parameter is dropped from the text. The null entry stored
            // for its key reads back as a parameter with empty fields, so
            // subjectWithoutRichParameter() removes the placeholder too and
            // richSubjectPreviewParameters() leaves it out.
            if (found == activity.subjectRichParameters.cend()) {
                text.replace(match, QString());
                activity.subjectRichParameters.insert(key, QVariant());
            } else {
                // With "{user} changed {file}" and the names "Ada" and "plan.md", the text becomes
                // "Ada changed plan.md".
                text.replace(match, found->value<RichSubjectParameter>().name);
            }
        }
        activity.richSubjectText = text;
    }

    const QJsonArray previews = json.value(QStringLiteral("previews")).toArray();
    for (const QJsonValue &value : previews) {
        const QJsonObject object = value.toObject();
        PreviewData preview;
        preview.link = object.value(QStringLiteral("link")).toString();
        preview.mimeType = object.value(QStringLiteral("mimeType")).toString();
        preview.fileId = object.value(QStringLiteral("fileId")).toInt();
        preview.view = object.value(QStringLiteral("view")).toString();
        preview.filename = object.value(QStringLiteral("filename")).toString();
        // Text and PDF previews use the server's file type icon instead of the source in the
        // reply. A MIME type the local database does not know is invalid and ends up as
        // "file.svg".
        if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
            preview.source = accountUrl.toString() + relativeServerFileTypeIconPath(QMimeDatabase().mimeTypeForName(preview.mimeType));
            preview.isMimeTypeIcon = true;
        } else {
            preview.source = object.value(QStringLiteral("source")).toString();
            preview.isMimeTypeIcon = object.value(QStringLiteral("isMimeTypeIcon")).toBool(false);
        }
        activity.previews.append(preview);
    }

    // Matching is by substring, so any path or host in front of the file name is ignored. Other
    // icons, and those of activities without previews, stay as the server sent them.
    if (!previews.isEmpty()) {
        // Server icons of file activities with previews are drawn in the view's own colours.
        if (activity.icon.contains(QLatin1String("add-color.svg")))
            activity.icon = activityDataSvgImageTemplate.arg(QStringLiteral("add.svg"));
        else if (activity.icon.contains(QLatin1String("delete.svg")))
            activity.icon = activityDataSvgImageTemplate.arg(QStringLiteral("delete.svg"));
        else if (activity.icon.contains(QLatin1String("change.svg")))
            activity.icon = activityDataSvgImageTemplate.arg(QStringLiteral("change.svg"));
    }

    const QJsonArray actions = json.value(QStringLiteral("actions")).toArray();
    for (const QJsonValue &action : actions)
        activity.links.append(ActivityLink::createFomJsonObject(action.toObject()));

    return activity;
}

// Gives a server path with a leading slash, to be appended to the account's URL.
QString Activity::relativeServerFileTypeIconPath(const QMimeType &mimeType)
{
    // The first match wins, so the order matters. The text test comes first and catches subtypes
    // as well: "text/html" inherits "text/plain" and gets "text.svg".
    const auto icon = [&mimeType]() -> QString {
        if (!mimeType.isValid())
            return QStringLiteral("file.svg");
        const QString name = mimeType.name();
        if (mimeType.inherits(QStringLiteral("text/plain")))
            return QStringLiteral("text.svg");
        if (name.startsWith(QLatin1String("image")))
            return QStringLiteral("image.svg");
        if (name.startsWith(QLatin1String("audio")))
            return QStringLiteral("audio.svg");
        if (name.startsWith(QLatin1String("video")))
            return QStringLiteral("video.svg");
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.text", "application/msword",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                    "application/vnd.ms-word.document.macroEnabled.12", "application/vnd.ms-word.template.macroEnabled.12",
                    "application/vnd.apple.pages"}))
            return QStringLiteral("x-office-document.svg");
        if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics")))
            return QStringLiteral("x-office-drawing.svg");
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                    "application/vnd.openxmlformats-officedocument.presentationml.template",
                    "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                    "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                    "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                    "application/vnd.ms-powerpoint.template.macroEnabled.12",
                    "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "application/vnd.apple.keynote"}))
            return QStringLiteral("x-office-presentation.svg");
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                    "application/vnd.ms-excel.sheet.macroEnabled.12", "application/vnd.ms-excel.template.macroEnabled.12",
                    "application/vnd.ms-excel.addin.macroEnabled.12", "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
                    "application/vnd.apple.numbers"}))
            return QStringLiteral("x-office-document.svg");
        if (mimeType.inherits(QStringLiteral("application/pdf")))
            return QStringLiteral("application-pdf.svg");
        return QStringLiteral("file.svg");
    }();
    return QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon;
}

// --- presentation helpers ------------------------------------------------------------------------

bool Activity::isSyncIssue() const
{
    // A sync result always counts as an issue; a single file item does unless its status is 0 or
    // 13.
    if (type == SyncResultType)
        return true;
    if (type == SyncFileItemType)
        return syncItemStatus != 0 && syncItemStatus != 13;
    return false;
}

// For file items this is the exact opposite of isSyncIssue(): each is either an issue or a
// candidate here, so a change to the accepted statuses has to be made in both.
bool Activity::isRecentActivityPreviewCandidate() const
{
    if (type == ActivityType)
        return true;
    if (type == SyncFileItemType)
        return syncItemStatus == 0 || syncItemStatus == 13;
    return false;
}

bool Activity::isNotificationPreviewCandidate() const
{
    return type == OpenSettingsNotificationType || type == NotificationType;
}

bool Activity::isDismissableActivity() const
{
    return !links.isEmpty() && !isProblemItemStatus(syncItemStatus);
}

// Lists the links that can be offered as actions, each paired with its position in `links` rather
// than in the result, so that the caller can find the original again. For a "chat" object with
// labelled links WEB, DELETE and REPLY, the result is the single pair (2, REPLY). A negative
// maxCount examines all links.
QList<QPair<int, ActivityLink>> Activity::activityActionMetadata(int maxCount) const
{
    QList<QPair<int, ActivityLink>> result;
    for (int position = 0; position < links.size(); ++position) {
        const ActivityLink &link = links.at(position);
        const bool skipped = link.label.isEmpty()
            || (link.verb == "WEB" && objectType == QLatin1String("chat"))
            || (link.verb == "DELETE" && objectType != QLatin1String("remote_share"));
        if (!skipped)
            result.append({position, link});
        if (maxCount >= 0 && position >= maxCount)
            break;
    }
    return result;
}

// The "verb" key is absent, not empty, when there is no verb.
QVariantMap Activity::notificationPreviewAction(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb)
{
    QVariantMap action{
        {QStringLiteral("label"), label},
        {QStringLiteral("actionType"), actionType},
        {QStringLiteral("actionIndex"), actionIndex},
    };
    if (!verb.isEmpty())
        action.insert(QStringLiteral("verb"), QString::fromUtf8(verb));
    return action;
}

QVariantList Activity::notificationPreviewActions() const
{
    QVariantList actions;
    const auto metadata = activityActionMetadata(-1);
    for (const auto &[position, link] : metadata) {
        // REPLY does not trigger its link directly; it is given the action type "openActivities"
        // instead.
        const QString actionType = link.verb == "REPLY" ? QStringLiteral("openActivities") : QStringLiteral("trigger");
        actions.append(notificationPreviewAction(link.label, actionType, position, link.verb));
    }
    // Same condition as isDismissableActivity(). It looks at the unfiltered links, so an activity
    // whose only link has no label offers just "Dismiss". The index -1 marks an action that
    // belongs to no entry of `links`.
    if (!links.isEmpty() && !isProblemItemStatus(syncItemStatus)) {
        actions.append(notificationPreviewAction(QCoreApplication::translate("ActivityItemContent", "Dismiss"),
            QStringLiteral("dismiss"), -1, QByteArrayLiteral("DELETE")));
    }
    return actions;
}

QString Activity::activitySubjectText() const
{
    return richSubjectText.isEmpty() ? subject : richSubjectText;
}

QString Activity::compactNotificationTitle() const
{
    if (!richSubjectText.isEmpty())
        return richSubjectText;
    if (!subject.isEmpty())
        return subject;
    return message;
}

// Expands the template again with the given parameter left blank, for a subtitle whose title
// already names that object. "{user} shared {file}" without "file" gives "Ada shared". With no
// template or no key, the full subject is returned as it is.
QString Activity::subjectWithoutRichParameter(const QString &key) const
{
    if (richSubjectTemplate.isEmpty() || key.isEmpty())
        return activitySubjectText();
    QString text = richSubjectTemplate;
    for (auto it = subjectRichParameters.cbegin(); it != subjectRichParameters.cend(); ++it) {
        const QString placeholder = QLatin1Char('{') + it.key() + QLatin1Char('}');
        text.replace(placeholder, it.key() == key ? QString() : it.value().value<RichSubjectParameter>().name);
    }
    return normalizedPreviewText(text);
}

// Removing a parameter can leave a double space in the middle or a space at either end; runs of
// whitespace shrink to one space and the ends are trimmed.
QString Activity::normalizedPreviewText(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString result = text;
    result.replace(whitespace, QStringLiteral(" "));
    return result.trimmed();
}

// Shortens a path to its last component: "Docs/plan.md" gives "plan.md". A path such as "Docs/"
// has no file name and is returned whole, so only blank input gives an empty label.
QString Activity::compactPathLabel(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString fileName = QFileInfo(trimmed).fileName();
    if (fileName.isEmpty() || fileName == QLatin1String("."))
        return trimmed;
    return fileName;
}

QString Activity::richSubjectParameterLabel(const RichSubjectParameter &parameter)
{
    return compactPathLabel(parameter.path.isEmpty() ? parameter.name : parameter.path);
}

// Follows the map's key order and skips parameters without a label, so every entry returned has a
// non-empty one; firstRichSubjectPreviewObjectParameter() relies on that to tell a hit from a
// miss.
QList<Activity::RichSubjectPreviewParameter> Activity::richSubjectPreviewParameters(const QVariantMap &parameters)
{
    QList<RichSubjectPreviewParameter> result;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const auto parameter = it.value().value<RichSubjectParameter>();
        const QString label = richSubjectParameterLabel(parameter);
        if (!label.isEmpty())
            result.append({it.key(), parameter.type, label});
    }
    return result;
}

// The order of `types` outranks that of the parameters: for the types "file", "files", a "file"
// parameter wins even if a "files" one comes before it. Without a match the returned value has
// empty fields.
Activity::RichSubjectPreviewParameter Activity::firstRichSubjectPreviewParameterByType(
    const QList<RichSubjectPreviewParameter> &parameters, const QStringList &types)
{
    for (const QString &type : types) {
        const auto found = std::find_if(parameters.cbegin(), parameters.cend(), [&type](const auto &p) { return p.type == type; });
        if (found != parameters.cend())
            return *found;
    }
    return {};
}

// Picks the parameter that best names what the activity is about, from specific to general: files,
// then events, tasks and cards, then anything but a calendar or user, then anything but a user. An
// event thus wins over the calendar that contains it, and a calendar is still used when only users
// are left. With users alone the result is empty.
Activity::RichSubjectPreviewParameter Activity::firstRichSubjectPreviewObjectParameter() const
{
    const auto parameters = richSubjectPreviewParameters(subjectRichParameters);
    const auto file = firstRichSubjectPreviewParameterByType(parameters, {QStringLiteral("file"), QStringLiteral("files")});
    if (!file.label.isEmpty())
        return file;
    const auto object = firstRichSubjectPreviewParameterByType(parameters,
        {QStringLiteral("event"), QStringLiteral("calendar-event"), QStringLiteral("task"), QStringLiteral("todo"),
            QStringLiteral("brabo-card"), QStringLiteral("brabo-board")});
    if (!object.key.isEmpty())
        return object;
    for (const auto &p : parameters) {
        if (p.type != QLatin1String("calendar") && p.type != QLatin1String("user"))
            return p;
    }
    for (const auto &p : parameters) {
        if (p.type != QLatin1String("user"))
            return p;
    }
    return {};
}

// Title and subtitle for a recent activity. Without previews, "{user} shared {file}" with the user
// "Ada" and the file path "Docs/plan.md" gives the title "plan.md" and the subtitle "Ada shared".
ActivityPreviewText Activity::recentActivityPreviewText() const
{
    ActivityPreviewText text;
    RichSubjectPreviewParameter parameter;
    // The first preview with a usable file name supplies the title. `parameter` then stays empty,
    // and so does its key, which makes the subtitle below the complete subject.
    for (const PreviewData &preview : previews) {
        text.title = compactPathLabel(preview.filename);
        if (!text.title.isEmpty())
            break;
    }
    if (text.title.isEmpty()) {
        parameter = firstRichSubjectPreviewObjectParameter();
        text.title = parameter.label;
        if (text.title.isEmpty())
            text.title = compactPathLabel(objectName);
        if (text.title.isEmpty())
            text.title = compactPathLabel(filePath);
    }

    // Sync items put their message first and use the subject only when there is none.
    if (type == SyncFileItemType)
        text.subtitle = message.isEmpty() ? activitySubjectText() : message;
    else
        text.subtitle = subjectWithoutRichParameter(parameter.key);

    // Nothing names an object, so the subject moves up to the title and the message takes its
    // place below.
    if (text.title.isEmpty()) {
        text.title = activitySubjectText();
        text.subtitle = message;
    }
    // Avoids showing the same line twice; the subtitle may end up empty if there is no message.
    if (text.subtitle == text.title)
        text.subtitle = message;
    return text;
}

// Chooses an icon name by type first, then by status, object type or kind of activity.
QString Activity::recentActivitySystemIconName() const
{
    switch (type) {
    case DummyFetchingActivityType:
    case DummyMoreActivitiesAvailableType:
        return QStringLiteral("clock");
    case OpenSettingsNotificationType:
    case NotificationType:
        return QStringLiteral("bell");
    case SyncResultType:
        return QStringLiteral("exclamationmark.triangle");
    case SyncFileItemType: {
        // These statuses take the warning sign whatever happened to the file. Others, such as 0
        // and 13, go on to the icon for the kind of change.
        static const QList<int> problems{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};
        if (problems.contains(syncItemStatus))
            return QStringLiteral("exclamationmark.triangle");
        if (activityKind == QLatin1String("file_deleted"))
            return QStringLiteral("trash");
        if (activityKind == QLatin1String("file_renamed"))
            return QStringLiteral("pencil");
        return QStringLiteral("doc");
    }
    case ActivityType:
        // The object type is tested before the kind, so "file_deleted" matters only for objects
        // that are neither calendars nor conversations.
        if (objectType == QLatin1String("calendar"))
            return QStringLiteral("calendar");
        if (objectType == QLatin1String("chat") || objectType == QLatin1String("room") || objectType == QLatin1String("call"))
            return QStringLiteral("message");
        if (activityKind == QLatin1String("file_deleted"))
            return QStringLiteral("trash");
        return QStringLiteral("doc");
    }
    // Reached only by a type that has no case above.
    return QStringLiteral("doc");
}

} // namespace Vyn
