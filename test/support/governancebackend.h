#pragma once

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QString>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's governance app, as the OCS v2 JSON endpoints under
 * "/ocs/v2.php/apps/governance/v1/labels/FILES/<file number>/":
 *  - GET    "": the labels applied to the file (each label with "isAssigned": true);
 *  - GET    "<type>/available" (sensitivity, retention, hold): the labels of that kind, each with
 *           "isAssigned";
 *  - POST   "<TYPE>/<label id>" (SENSITIVITY, RETENTION, HOLD): applies the label;
 *  - DELETE "<TYPE>/<label id>": removes it.
 * An unknown kind answers 400, an unknown label 404, a file number that is no positive number 404.
 * Announce the feature with the capability "governance.enabled".
 *
 *     server.governanceBackend()->setLabels("retention", {QJsonObject{{"id", "7"}, {"name", "Keep 5 years"}}});
 *     server.governanceBackend()->assign(1234, "retention", "7");
 */
class GovernanceBackend
{
public:
    GovernanceBackend();

    /// The labels of a kind ("sensitivity", "retention", "hold"): objects with "id", "name",
    /// "priority", "description" and "color". One of each kind by default.
    QJsonArray labels(const QString &type) const { return m_labels.value(type); }
    void setLabels(const QString &type, const QJsonArray &labels) { m_labels.insert(type, labels); }

    void assign(qint64 fileNumber, const QString &type, const QString &labelId);
    void unassign(qint64 fileNumber, const QString &type, const QString &labelId);
    /// "<type>/<label id>" of every label applied to the file.
    QSet<QString> assigned(qint64 fileNumber) const { return m_assigned.value(fileNumber); }

    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request);

private:
    QHash<QString, QJsonArray> m_labels;
    QHash<qint64, QSet<QString>> m_assigned;
};

} // namespace Vyn::Test
