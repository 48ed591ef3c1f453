#pragma once

#include "csync/pinstate.h"

#include <QString>

#include <functional>

class QLabel;
class QUrl;
class QWidget;

// The program's own utilities; the csync library fills the same namespace with more.
namespace Vyn::Utility {

/// Opens an http(s) link in the browser. Other schemes and invalid links are refused (false);
/// when the desktop cannot open it and @p parent is given, a warning box says so.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

/// Opens a new message in the mail program.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

[[nodiscard]] QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
[[nodiscard]] QString vfsPinActionText();
[[nodiscard]] QString vfsFreeSpaceActionText();

/// Confirms switching a folder to virtual files; virtual files need no confirmation, so
/// @p callback is called at once with true.
void askExperimentalVirtualFilesFeature(QWidget *parent, const std::function<void(bool enable)> &callback);

/// Styles @p label as an error box and hides it, keeping its place in the layout.
void initErrorLabel(QLabel *label);
/// Dims the text of @p label to half transparency.
void customizeHintLabel(QLabel *label);

} // namespace Vyn::Utility
