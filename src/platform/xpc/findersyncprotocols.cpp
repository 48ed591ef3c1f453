/*
 * Builds three tables of selectors with their argument types, a reply flag and the reply's types,
 * one for each direction of the bridge and one for the broker. A connection checks messages
 * against them by selector, so a changed selector or type has to change in the executables at both
 * ends together. The functions keep no state.
 */
#include "findersyncprotocols.h"

namespace Vyn::Mac::FinderSyncProtocols {

using Type = Platform::XpcInterface::Type;
using Method = Platform::XpcInterface::Method;

Platform::XpcInterface appProtocol()
{
    // The path is the only argument; the completion handler is counted by the flag, and its reply
    // carries a string and an error.
    const Method status{{Type::String}, true, {Type::String, Type::Error}};
    return {QStringLiteral("FinderSyncAppProtocol"),
        {
            {QStringLiteral("retrieveFileStatusForPath:completionHandler:"), status},
            {QStringLiteral("retrieveFolderStatusForPath:completionHandler:"), status},
            {QStringLiteral("getLocalizedStringsWithCompletionHandler:"), {{}, true, {Type::StringMap, Type::Error}}},
            {QStringLiteral("getMenuItemsForPaths:completionHandler:"), {{Type::StringList}, true, {Type::MapList, Type::Error}}},
            {QStringLiteral("executeMenuCommand:forPaths:completionHandler:"), {{Type::String, Type::StringList}, true, {Type::Error}}},
            {QStringLiteral("performHandshakeWithReply:"), {{}, true, {}}},
        }};
}

Platform::XpcInterface extensionProtocol()
{
    // Nothing in this table has a reply block, so the sender of these messages gets no answer
    // through them.
    const Method onePath{{Type::String}, false, {}};
    return {QStringLiteral("FinderSyncProtocol"),
        {
            {QStringLiteral("registerPath:"), onePath},
            {QStringLiteral("unregisterPath:"), onePath},
            {QStringLiteral("updateViewAtPath:"), onePath},
            {QStringLiteral("setStatusResult:forPath:"), {{Type::String, Type::String}, false, {}}},
            {QStringLiteral("setLocalizedString:forKey:"), {{Type::String, Type::String}, false, {}}},
            {QStringLiteral("resetMenuItems"), {}},
            {QStringLiteral("addMenuItemWithCommand:flags:text:"), {{Type::String, Type::String, Type::String}, false, {}}},
            {QStringLiteral("menuItemsComplete"), {}},
        }};
}

Platform::XpcInterface brokerProtocol()
{
    // The endpoint travels as an argument when published and as a reply value when fetched, each
    // time with a UInt64 in the reply. A ping has an empty reply, whose arrival is the whole
    // answer.
    return {QStringLiteral("FinderSyncBrokerProtocol"),
        {
            {QStringLiteral("publishAppEndpoint:reply:"), {{Type::Endpoint}, true, {Type::UInt64}}},
            {QStringLiteral("fetchAppEndpointWithReply:"), {{}, true, {Type::Endpoint, Type::UInt64}}},
            {QStringLiteral("brokerVersionWithReply:"), {{}, true, {Type::String}}},
            {QStringLiteral("pingWithReply:"), {{}, true, {}}},
        }};
}

} // namespace Vyn::Mac::FinderSyncProtocols
