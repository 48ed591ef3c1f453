#pragma once

#include "activity/activitydata.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Vyn::Test {

/// An activity's action with its label, verb and (optional) link.
inline ActivityLink makeActivityLink(const QString &label, const QByteArray &verb, const QString &url = {})
{
    ActivityLink link;
    link.label = label;
    link.verb = verb;
    link.link = url;
    return link;
}

/// The JSON object that @p json holds (empty when it holds none).
inline QJsonObject parseJsonObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace Vyn::Test
