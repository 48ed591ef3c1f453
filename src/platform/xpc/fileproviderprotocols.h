#pragma once

#include "xpcinterface.h"

namespace Vyn::Mac {

/**
 * The method tables of the link between the application and the extension of each File Provider
 * domain: the extension serves ClientCommunicationProtocol under clientCommunicationServiceName()
 * on its domain's root, and the application exports AppProtocol on every connection it opens, for
 * the extension's reports and requests.
 */
namespace FileProviderProtocols {
/// The name under which every domain's extension offers its communication service.
[[nodiscard]] QString clientCommunicationServiceName();
[[nodiscard]] Platform::XpcInterface appProtocol();
[[nodiscard]] Platform::XpcInterface clientCommunicationProtocol();
} // namespace FileProviderProtocols

} // namespace Vyn::Mac
