#include "syncjournalfilerecord.h"

namespace Vyn {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    // File ids look like "00000123ocabcdef": the digits before the instance id.
    qsizetype i = 0;
    while (i < _fileId.size() && _fileId.at(i) >= '0' && _fileId.at(i) <= '9')
        ++i;
    return _fileId.left(i);
}

} // namespace Vyn
