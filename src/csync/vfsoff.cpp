/*
 * Passes the parent to the base class; no state is held.
 */
#include "vfsoff.h"

namespace Vyn {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

} // namespace Vyn
