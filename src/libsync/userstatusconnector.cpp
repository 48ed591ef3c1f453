/*
 * Registers the status type under two names, so that lookups by either spelling find it.
 */
#include "userstatusconnector.h"

namespace Vyn {

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<UserStatus>("Vyn::UserStatus");
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace Vyn
