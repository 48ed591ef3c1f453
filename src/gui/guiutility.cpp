/*
 * Supplies the interface with small stateless helpers around the desktop, texts and widgets. Links
 * and mails are handed to the desktop's handlers, with failures logged and, given a parent widget,
 * shown in a box. Text from outside is escaped or rewritten before Qt renders it, so that it
 * cannot load images or offer links to anything but web pages. Window geometry passes through the
 * settings file under the widget's object name, which links saving to restoring.
 */
#include "guiutility.h"

#include "libsync/configfile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUtility, "holvane.gui.utility", QtInfoMsg)

QString tr(const char *text)
{
    // Free functions have no class to supply a translation context, so the fixed name "utility" is
    // used. Translations are looked up under it, and changing it would leave these texts
    // untranslated.
    return QCoreApplication::translate("utility", text);
}
} // namespace

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcUtility) << "URL format is invalid and has been rejected:" << url;
        return false;
    }
    const QString scheme = url.scheme().toLower();
    // Only the listed schemes pass, so a file: link or one registered by some other program never
    // reaches the desktop's handler.
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) {
        qCWarning(lcUtility) << "URL scheme is not allowed and has been rejected:" << url;
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
            // The message contains the URL, so it is shown as plain text to keep Qt from
            // interpreting markup in it.
            showPlainTextWarning(parent, tr("Could not open browser"),
                tr("There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                    .arg(url.toString()));
        }
        qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // Opened directly because openBrowser would refuse the scheme. No recipient is set, so the
    // result has the form "mailto:?subject=...&body=..." and the user fills in the address.
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);

    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
            // The ordinary box is enough here, since the message is fixed and includes neither
            // subject nor body.
            QMessageBox::warning(parent, tr("Could not open email client"),
                tr("There was an error when launching the email client to create a new message. Maybe no default email client is "
                   "configured?"));
        }
        qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return tr("Always available locally");
    case VfsItemAvailability::AllHydrated:
        return tr("Currently available locally");
    case VfsItemAvailability::Mixed:
        return tr("Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return tr("Available online only");
    }
    // Each enumerator needs a case above: reaching this point is undefined behaviour, not an empty
    // text.
    Q_UNREACHABLE();
}

QString Utility::vfsPinActionText()
{
    return tr("Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return tr("Free up local space");
}

void Utility::askExperimentalVirtualFilesFeature(QWidget *parent, const std::function<void(bool enable)> &callback)
{
    // The callback runs before this function returns and must hold a callable, as invoking an
    // empty std::function throws.
    Q_UNUSED(parent)
    callback(true);
}

QString Utility::asPlainText(const QString &text)
{
    // "<b>x</b>" comes back with its angle brackets escaped and so shows literally, while
    // "notes.txt" is returned as it is. The normal white-space mode keeps ordinary spaces, so long
    // text can still wrap.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString Utility::richTextFromMarkdown(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));

    // Images would be fetched when shown, and a link may point anywhere: both are changed after
    // the walk, from the end, so that the positions found stay valid.
    struct Change
    {
        int position;
        int length;
        QString text; // replaces the range when not empty
        QTextCharFormat format;
    };
    // Edits are collected first because changing the document during the walk would disturb the
    // block and fragment iterators.
    QList<Change> changes;
    const auto isWebLink = [](const QString &link) {
        const QString scheme = QUrl(link).scheme().toLower();
        return scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https");
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                const QString source = format.toImageFormat().name();
                // Starts from the block's format instead of the fragment's, which would still
                // describe an image.
                QTextCharFormat text = block.charFormat();
                if (isWebLink(source)) {
                    text.setAnchor(true);
                    text.setAnchorHref(source);
                }
                // An image without a source becomes a space, because an empty text tells the loop
                // below to change the format only, and the image would stay.
                changes.append({fragment.position(), fragment.length(), source.isEmpty() ? QStringLiteral(" ") : source, text});
            } else if (format.isAnchor() && !isWebLink(format.anchorHref())) {
                // Shown as the text around it, not as a link that leads nowhere.
                format.setAnchor(false);
                format.setAnchorHref(QString());
                // Without the next two steps the text would keep the colour and underline of a
                // link although it no longer is one.
                format.clearForeground();
                format.setFontUnderline(false);
                changes.append({fragment.position(), fragment.length(), QString(), format});
            }
        }
    }
    QTextCursor cursor(&document);
    // Working from the end keeps earlier positions valid: replacing a one-character image at
    // position 5 with a 20-character address moves everything behind it by 19, but nothing before
    // it.
    for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
        cursor.setPosition(change->position);
        // Keeping the anchor selects the range, so that the format applies to exactly this text,
        // or the inserted text replaces it.
        cursor.setPosition(change->position + change->length, QTextCursor::KeepAnchor);
        if (change->text.isEmpty())
            cursor.setCharFormat(change->format);
        else
            cursor.insertText(change->text, change->format);
    }
    // The text takes the font of the place that shows it, not the document's default font.
    static const QRegularExpression bodyStyle(QStringLiteral("<body style=\"[^\"]*\">"));
    // Only the style attribute of the body tag is dropped. Styles on paragraphs and spans inside
    // it remain.
    return document.toHtml().replace(bodyStyle, QStringLiteral("<body>"));
}

void Utility::showPlainTextWarning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // Has to be set before the box is shown, since the default format would guess whether the text
    // is markup. exec() then blocks until the user closes the box.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Utility::initErrorLabel(QLabel *label)
{
    label->setStyleSheet(QStringLiteral(
        "border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    // The hidden label still takes its room, so showing an error later does not shift the widgets
    // around it.
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(false);
}

void Utility::customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::Text);
    // 128 of 255 is about half. The value is set, not multiplied, so a second call does not dim
    // the text further.
    color.setAlpha(128);
    // Given no colour group, this sets the brush for all groups, so the disabled and inactive
    // states take the same colour.
    palette.setBrush(QPalette::Text, QBrush(color, Qt::SolidPattern));
    label->setPalette(palette);
}

void Utility::saveGeometry(QWidget *widget)
{
    // The object name is the key in the settings, so widgets sharing a name also share one stored
    // geometry.
    if (!widget || widget->objectName().isEmpty())
        return;
    ConfigFile().setWindowGeometry(widget->objectName(), widget->saveGeometry());
}

void Utility::restoreGeometry(QWidget *widget)
{
    if (!widget || widget->objectName().isEmpty())
        return;
    const QByteArray geometry = ConfigFile().windowGeometry(widget->objectName());
    // Nothing stored yields an empty array, and the widget then keeps the size and position it
    // already has.
    if (!geometry.isEmpty())
        widget->restoreGeometry(geometry);
}

void Utility::raiseDialog(QWidget *widget)
{
    if (!widget || widget->parentWidget())
        return;
    // Shown first, because a hidden or minimised window cannot be activated. This also takes a
    // maximised window back to its normal size.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

} // namespace Vyn
