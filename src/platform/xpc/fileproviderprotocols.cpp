/*
 * Builds two tables of selectors, each with its argument types, whether it carries a reply block,
 * and the reply's types. XpcConnection checks calls and replies against the tables it is given,
 * and drops the link on an incoming message that does not fit, so both ends need matching tables.
 * Each call returns a new value and no state is kept.
 */
#include "fileproviderprotocols.h"

namespace Vyn::Mac::FileProviderProtocols {

using Type = Platform::XpcInterface::Type;
using Method = Platform::XpcInterface::Method;

QString clientCommunicationServiceName()
{
    return QStringLiteral("com.holvane.desktopclient.ClientCommunicationService");
}

Platform::XpcInterface appProtocol()
{
    // Two requests take the same three strings and no reply, so they share this entry.
    const Method itemRequest{{Type::String, Type::String, Type::String}, false, {}};
    return {QStringLiteral("AppProtocol"),
        {
            {QStringLiteral("presentFileActions:path:remoteItemPath:withDomainIdentifier:"),
                {{Type::String, Type::String, Type::String, Type::String}, false, {}}},
            {QStringLiteral("openItemInBrowser:remoteItemPath:forDomainIdentifier:"), itemRequest},
            {QStringLiteral("copyInternalLinkForItem:remoteItemPath:forDomainIdentifier:"), itemRequest},
            {QStringLiteral("reportSyncStatus:forDomainIdentifier:"), {{Type::String, Type::String}, false, {}}},
            {QStringLiteral("reportItemExcludedFromSync:fileName:reason:forDomainIdentifier:"),
                {{Type::String, Type::String, Type::String, Type::String}, false, {}}},
            {QStringLiteral("reportInsufficientQuotaForItem:fileName:fileBytes:availableBytes:forDomainIdentifier:"),
                {{Type::String, Type::String, Type::Int64, Type::Int64, Type::String}, false, {}}},
            {QStringLiteral("reportInsufficientQuotaSummaryForDomainIdentifier:"), {{Type::String}, false, {}}},
        }};
}

Platform::XpcInterface clientCommunicationProtocol()
{
    // The completion handler is part of the selector but not of the argument list; the flag stands
    // for it. So processFileIdsChanged:completionHandler: has two colons but one argument, an
    // Int64List, and its reply carries one Bool.
    return {QStringLiteral("ClientCommunicationProtocol"),
        {
            {QStringLiteral("getFileProviderDomainIdentifierWithCompletionHandler:"), {{}, true, {Type::String, Type::Error}}},
            {QStringLiteral("hasDirtyUserDataWithCompletionHandler:"), {{}, true, {Type::Bool}}},
            {QStringLiteral("configureAccountWithUser:userId:serverUrl:password:userAgent:"),
                {{Type::String, Type::String, Type::String, Type::String, Type::String}, false, {}}},
            {QStringLiteral("removeAccountConfig"), {}},
            {QStringLiteral("setIgnoreList:"), {{Type::StringList}, false, {}}},
            {QStringLiteral("processFileIdsChanged:completionHandler:"), {{Type::Int64List}, true, {Type::Bool}}},
        }};
}

} // namespace Vyn::Mac::FileProviderProtocols
