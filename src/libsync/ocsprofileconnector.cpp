/*
 * Fetches a user's hovercard as JSON, stores its actions and then requests their icons one by one.
 * The card is replaced as a whole and announced before any icon is there, so receivers first see
 * actions with null icons and get iconLoaded as each arrives. A generation counter, raised with
 * every new card, ties the icon answers to the card they were requested for.
 */
#include "ocsprofileconnector.h"

#include "iconjob.h"
#include "jsonapijob.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcOcsProfileConnector, "holvane.sync.ocsprofileconnector", QtInfoMsg)
}

HovercardAction::HovercardAction(const QString &title, const QUrl &iconUrl, const QUrl &link)
    : _title(title)
    , _iconUrl(iconUrl)
    , _link(link)
{
}

OcsProfileConnector::OcsProfileConnector(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

// Keeps the order of the array. Missing or non-string fields become empty strings and URLs, and
// the entry is still added, so indexes match those of the JSON array.
Hovercard OcsProfileConnector::hovercardFromJson(const QJsonArray &actions)
{
    Hovercard hovercard;
    for (const auto &value : actions) {
        const auto object = value.toObject();
        hovercard._actions.emplace_back(object.value(QStringLiteral("title")).toString(), QUrl(object.value(QStringLiteral("icon")).toString()),
                                        QUrl(object.value(QStringLiteral("hyperlink")).toString()));
    }
    return hovercard;
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // Encoding keeps an id within one path segment: "a/b" becomes "a%2Fb".
    const QString path = QStringLiteral("ocs/v2.php/hovercard/v1/%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(userId)));
    auto *job = new JsonApiJob(_account, path, this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCInfo(lcOcsProfileConnector) << "Fetching the hovercard failed with status" << statusCode;
            Q_EMIT error();
            return;
        }
        // A missing level yields an empty object or array, so such an answer gives a card without
        // actions and still counts as fetched.
        const auto actions = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                 .value(QStringLiteral("actions")).toArray();
        _currentHovercard = hovercardFromJson(actions);
        // Must change before the new icon jobs are created, since they remember this value.
        ++_generation;
        Q_EMIT hovercardFetched();
        loadHovercardActionIcons();
    });
    job->start();
}

void OcsProfileConnector::loadHovercardActionIcons()
{
    const int generation = _generation;
    for (std::size_t index = 0; index < _currentHovercard._actions.size(); ++index) {
        const QUrl iconUrl = _currentHovercard._actions[index]._iconUrl;
        if (!iconUrl.isValid() || iconUrl.isEmpty())
            continue;
        auto *job = new IconJob(_account, iconUrl, this);
        // The index is captured instead of a reference, which would dangle once a newer card
        // replaces the vector.
        connect(job, &IconJob::jobFinished, this, [this, index, generation](const QByteArray &data) {
            // An icon of an older hovercard does not belong to the current actions.
            if (generation != _generation || index >= _currentHovercard._actions.size())
                return;
            QImage image;
            // Data that is not a readable image leaves the icon null and emits nothing.
            if (!image.loadFromData(data))
                return;
            _currentHovercard._actions[index]._icon = QPixmap::fromImage(image);
            Q_EMIT iconLoaded(index);
        });
    }
}

} // namespace Vyn
