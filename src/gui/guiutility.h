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

// --- Text from outside (a server, a file name, another user) ---

/**
 * @p text in the form that shows it as it stands where Qt reads a text as rich text when it looks
 * like it (tool tips, the informative text of a message box): unchanged when it does not look
 * like markup, else escaped as rich text. Rich text could change the layout, show local images
 * and offer links.
 */
[[nodiscard]] QString asPlainText(const QString &text);

/**
 * Markdown from outside as rich text that shows it formatted and loads nothing: HTML in it is
 * shown as text, an image as a link to it, and a link to anything but a web page as its text.
 */
[[nodiscard]] QString richTextFromMarkdown(const QString &markdown);

/// A modal warning like QMessageBox::warning, its text shown as plain text.
void showPlainTextWarning(QWidget *parent, const QString &title, const QString &text);

/// Styles @p label as an error box and hides it, keeping its place in the layout.
void initErrorLabel(QLabel *label);
/// Dims the text of @p label to half transparency.
void customizeHintLabel(QLabel *label);

/// Brings a top-level widget to the front (shown normal, raised, activated); a null or child
/// widget is left alone.
void raiseDialog(QWidget *widget);

/// Stores the geometry of @p widget in the settings file under its object name; a null widget or
/// one without a name is left alone.
void saveGeometry(QWidget *widget);
/// Re-applies the geometry stored for the object name of @p widget, when one is.
void restoreGeometry(QWidget *widget);

} // namespace Vyn::Utility
