/*
 * Builds a metadata value from its fields and compares two values by identifier and versions,
 * ignoring all other attributes.
 */
#include "fileprovideritemmetadata.h"

namespace Vyn::Mac {

FileProviderItemMetadata::FileProviderItemMetadata(Fields fields)
    : _fields(std::move(fields))
{
}

bool operator==(const FileProviderItemMetadata &a, const FileProviderItemMetadata &b)
{
    return a.identifier() == b.identifier() && a.contentVersion() == b.contentVersion()
        && a.metadataVersion() == b.metadataVersion();
}

} // namespace Vyn::Mac
