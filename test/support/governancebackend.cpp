/*
 * Answers requests below one path prefix from two tables in memory: the labels by kind, and for
 * each file number a set of "kind/id" keys. A GET joins the two to tell which labels a file has; a
 * POST or DELETE changes the set through the same assign() and unassign() that a test can call
 * directly. Kinds are lower case in both tables, though the changing requests spell them in upper
 * case. Ask handles() before handle(), which cuts the prefix off without testing for it.
 */
#include "governancebackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QJsonObject>

namespace Vyn::Test {

namespace {

const QString governanceApi = QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/");

// Passes one status on twice, since in OCS v2 the status code in the body matches the HTTP one.
// Answers without data carry an empty array.
HttpResponse governanceOcs(int status, const QString &message, const QJsonValue &data = QJsonArray())
{
    return TestServer::ocsResponse(status, message, data, status);
}

QJsonObject governanceLabel(const QString &id, const QString &name, int priority, const QString &color)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("priority"), priority},
        {QStringLiteral("description"), name + QStringLiteral(" label")}, {QStringLiteral("color"), color}};
}

// The kind is part of the key, so "retention/7" and "hold/7" stay apart.
QString governanceKey(const QString &type, const QString &labelId)
{
    return type + QLatin1Char('/') + labelId;
}

} // namespace

GovernanceBackend::GovernanceBackend()
{
    m_labels.insert(QStringLiteral("sensitivity"), QJsonArray{governanceLabel(QStringLiteral("1"), QStringLiteral("Confidential"), 1, QStringLiteral("#d84b4b"))});
    m_labels.insert(QStringLiteral("retention"), QJsonArray{governanceLabel(QStringLiteral("7"), QStringLiteral("Keep 5 years"), 1, QStringLiteral("#0076b5"))});
    m_labels.insert(QStringLiteral("hold"), QJsonArray{governanceLabel(QStringLiteral("9"), QStringLiteral("Litigation"), 1, QStringLiteral("#b36b00"))});
}

// Does not check that the label exists: a key without a match in m_labels is kept but appears in
// no answer. Assigning twice changes nothing.
void GovernanceBackend::assign(qint64 fileNumber, const QString &type, const QString &labelId)
{
    m_assigned[fileNumber].insert(governanceKey(type, labelId));
}

void GovernanceBackend::unassign(qint64 fileNumber, const QString &type, const QString &labelId)
{
    m_assigned[fileNumber].remove(governanceKey(type, labelId));
}

bool GovernanceBackend::handles(const QString &path)
{
    return path.startsWith(governanceApi);
}

HttpResponse GovernanceBackend::handle(const HttpRequest &request)
{
    // The rest "1234/retention/available" gives three segments, a bare "1234" gives one.
    const QStringList segments = request.path.mid(governanceApi.size()).split(QLatin1Char('/'));
    bool ok = false;
    const qint64 fileNumber = segments.value(0).toLongLong(&ok);
    if (!ok || fileNumber <= 0)
        return governanceOcs(404, QStringLiteral("File not found"));
    const QSet<QString> assignedLabels = m_assigned.value(fileNumber);

    // The kinds come in the hash's order, which is unspecified; within a kind the labels keep
    // their order.
    if (request.method == "GET" && segments.size() == 1) {
        QJsonArray applied;
        for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it) {
            for (const QJsonValue &value : it.value()) {
                QJsonObject label = value.toObject();
                if (!assignedLabels.contains(governanceKey(it.key(), label.value(QLatin1String("id")).toString())))
                    continue;
                label.insert(QStringLiteral("isAssigned"), true);
                applied.append(label);
            }
        }
        return governanceOcs(200, QStringLiteral("OK"), applied);
    }
    if (request.method == "GET" && segments.size() == 3 && segments.at(2) == QLatin1String("available")) {
        const QString type = segments.at(1);
        if (!m_labels.contains(type))
            return governanceOcs(400, QStringLiteral("Unknown label type"));
        QJsonArray available;
        for (const QJsonValue &value : m_labels.value(type)) {
            QJsonObject label = value.toObject();
            label.insert(QStringLiteral("isAssigned"), assignedLabels.contains(governanceKey(type, label.value(QLatin1String("id")).toString())));
            available.append(label);
        }
        return governanceOcs(200, QStringLiteral("OK"), available);
    }
    if ((request.method == "POST" || request.method == "DELETE") && segments.size() == 3) {
        // Accepts the kind in upper case only: "RETENTION" becomes "retention" and passes, while
        // "Retention" or "retention" differs from its upper-case form and answers 400.
        const QString type = segments.at(1).toLower();
        if (segments.at(1) != type.toUpper() || !m_labels.contains(type))
            return governanceOcs(400, QStringLiteral("Unknown label type"));
        const QString labelId = segments.at(2);
        const QJsonArray labels = m_labels.value(type);
        const bool known = std::any_of(labels.begin(), labels.end(),
            [&labelId](const QJsonValue &label) { return label.toObject().value(QLatin1String("id")).toString() == labelId; });
        // Applies to DELETE as well. Removing a known label that the file does not have still
        // answers 200.
        if (!known)
            return governanceOcs(404, QStringLiteral("Label not found"));
        if (request.method == "POST")
            assign(fileNumber, type, labelId);
        else
            unassign(fileNumber, type, labelId);
        return governanceOcs(200, QStringLiteral("OK"));
    }
    return governanceOcs(404, QStringLiteral("Unknown governance endpoint"));
}

} // namespace Vyn::Test
