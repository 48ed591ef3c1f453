/*
 * Puts share rows into display order by comparing the share objects behind two source indexes. The
 * constructor switches sorting on once, and from then on the proxy base class calls lessThan() for
 * pairs of source rows. The kind of share decides first; two shares get as far as their label or
 * recipient only when their types are equal.
 */
#include "sortedsharemodel.h"

#include "filedetails/sharemodel.h"
#include "linkshare.h"

#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcSortedShareModel, "com.holvane.sortedsharemodel", QtInfoMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The proxy keeps the source's row order until a sort column is set, so lessThan() would have
    // no effect without this call.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid() || !sourceLeft.model() || !sourceRight.model())
        return false;

    const auto leftShare = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto rightShare = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!leftShare || !rightShare)
        return false;

    const Share::ShareType leftType = leftShare->getShareType();
    const Share::ShareType rightType = rightShare->getShareType();

    // The internal link is always last, the offer to create a link always first.
    if (leftType == Share::TypeInternalLink)
        return false;
    if (leftType == Share::TypePlaceholderLink && rightType != Share::TypePlaceholderLink)
        return true;
    if (rightType == Share::TypeInternalLink)
        return true;
    // Two placeholders also end up here and get false both ways round, which makes them equal for
    // the sort.
    if (rightType == Share::TypePlaceholderLink)
        return false;

    // Then the links, before every recipient share.
    if (leftType == Share::TypeLink && rightType != Share::TypeLink)
        return true;
    if (rightType == Share::TypeLink && leftType != Share::TypeLink)
        return false;
    if (leftType != rightType)
        return leftType < rightType;

    if (leftType == Share::TypeLink) {
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type."
                                          << "Left link share is null:" << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }

    const ShareePtr leftSharee = leftShare->getShareWith();
    const ShareePtr rightSharee = rightShare->getShareWith();
    // A share without a recipient goes after those that have one. When both lack it, this test
    // already answers false in both directions, so neither is put first.
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace Vyn
