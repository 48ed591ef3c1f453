/*
 * Orders two rows of an activity list by a chain of rules, where the first rule on which the rows
 * differ decides. The sorting proxy calls lessThan for pairs of rows, which reads both activities
 * through ActivityRole. The helpers turn links and status numbers into yes-or-no answers, so rows
 * with equal answers go on to the next rule.
 */
#include "sortedactivitylistmodel.h"

#include "activitylistmodel.h"

namespace Vyn {

namespace {

bool hasVerb(const Activity &activity, const QByteArray &verb)
{
    return std::any_of(activity.links.cbegin(), activity.links.cend(), [&verb](const ActivityLink &link) { return link.verb == verb; });
}

bool isRunProblem(int status)
{
    return status == 6 || status == 7 || status == 8;
}

bool isItemProblem(int status)
{
    return status != 0 && status != 13;
}

} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The proxy keeps the source order until sort is called. Ascending means that the row for
    // which lessThan returns true comes first.
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (sourceLeft.row() < 0 || sourceLeft.column() < 0 || sourceRight.row() < 0 || sourceRight.column() < 0 || !sourceLeft.model()
        || !sourceRight.model())
        return false;

    const Activity left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const Activity right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();

    // Two fetching placeholders give false both ways, so they count as equal.
    if (left.type == Activity::DummyFetchingActivityType)
        return right.type != Activity::DummyFetchingActivityType;
    if (right.type == Activity::DummyFetchingActivityType)
        return false;
    if (left.type == Activity::DummyMoreActivitiesAvailableType)
        return false;
    if (right.type == Activity::DummyMoreActivitiesAvailableType)
        return true;

    // The verbs rank in list order: a row with POST beats one with only REPLY, and two rows with
    // POST are compared by REPLY next.
    for (const QByteArray &verb : {QByteArrayLiteral("POST"), QByteArrayLiteral("REPLY"), QByteArrayLiteral("WEB"), QByteArrayLiteral("DELETE")}) {
        const bool leftHas = hasVerb(left, verb);
        if (leftHas != hasVerb(right, verb))
            return leftHas;
    }

    const bool leftSecurity = left.activityKind == QLatin1String("security");
    if (leftSecurity != (right.activityKind == QLatin1String("security")))
        return leftSecurity;

    const bool leftRunProblem = isRunProblem(left.syncRunStatus);
    if (leftRunProblem != isRunProblem(right.syncRunStatus))
        return leftRunProblem;

    const bool leftItemProblem = isItemProblem(left.syncItemStatus);
    if (leftItemProblem != isItemProblem(right.syncItemStatus))
        return leftItemProblem;

    if (left.type != right.type)
        return left.type < right.type;
    if (left.syncRunStatus != right.syncRunStatus)
        return left.syncRunStatus < right.syncRunStatus;
    if (left.syncItemStatus != right.syncItemStatus)
        return left.syncItemStatus < right.syncItemStatus;
    // The comparison is reversed so that the later time sorts first.
    return left.dateTime > right.dateTime;
}

} // namespace Vyn
