/*
 * Keeps the registered presenter in one plain pointer, without owning it, and hands it out as is.
 */
#include "activitypresenter.h"

namespace Vyn {

namespace {
ActivityPresenter *currentActivityPresenter = nullptr;
} // namespace

ActivityPresenter *ActivityPresenter::instance()
{
    return currentActivityPresenter;
}

void ActivityPresenter::setInstance(ActivityPresenter *presenter)
{
    currentActivityPresenter = presenter;
}

} // namespace Vyn
