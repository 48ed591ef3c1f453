#pragma once

#include <QtGlobal>

namespace Vyn {

/**
 * The kind of an entry in the journal and in a sync item. The numbers are stored in the
 * journal and read by the program (2 and 7 are directories, 4 and 5 virtual files).
 */
enum ItemType : qint32 {
    ItemTypeFile = 0,
    ItemTypeSymLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};

/// Whether an item type stands for a directory.
constexpr bool isDirectoryType(ItemType type)
{
    return type == ItemTypeDirectory || type == ItemTypeVirtualDirectory;
}

/// Whether an item type stands for a virtual file (a placeholder that is not downloaded).
constexpr bool isVirtualFileType(ItemType type)
{
    return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
}

/**
 * What a sync run does with an item. The values are bits; the program relies on
 * 2 remove, 4 rename, 8 new, 32 ignore, 64 content sync and 0x400 metadata update.
 */
enum SyncInstruction : quint32 {
    InstructionNone = 0x0,
    InstructionEval = 0x1,
    InstructionRemove = 0x2,
    InstructionRename = 0x4,
    InstructionNew = 0x8,
    InstructionConflict = 0x10,
    InstructionIgnore = 0x20,
    InstructionSync = 0x40,
    InstructionStatError = 0x80,
    InstructionError = 0x100,
    InstructionTypeChange = 0x200,
    InstructionUpdateMetadata = 0x400,
};

} // namespace Vyn
