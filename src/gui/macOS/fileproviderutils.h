#pragma once

#include <QDir>

namespace Vyn::Mac::FileProviderUtils {

/// The folder "File Provider Domains" that holds each domain's support data, databases and logs;
/// it need not exist.
[[nodiscard]] QDir fileProviderDomainsSupportDirectory();

} // namespace Vyn::Mac::FileProviderUtils
