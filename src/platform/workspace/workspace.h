#pragma once

#include <QString>

/**
 * The desktop's file manager, as the program asks it to show files.
 */
namespace Vyn::Platform::Workspace {

/// Opens a file manager window on the item's folder with the item selected; without a file
/// manager that can select items, opens the folder that holds it. Nothing reports back.
void revealInFileManager(const QString &localPath);

} // namespace Vyn::Platform::Workspace
