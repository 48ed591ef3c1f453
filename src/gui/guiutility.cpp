#include "guiutility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUtility, "holvane.gui.utility", QtInfoMsg)

QString tr(const char *text)
{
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
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) {
        qCWarning(lcUtility) << "URL scheme is not allowed and has been rejected:" << url;
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
            QMessageBox::warning(parent, tr("Could not open browser"),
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
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);

    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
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
    Q_UNUSED(parent)
    callback(true);
}

void Utility::initErrorLabel(QLabel *label)
{
    label->setStyleSheet(QStringLiteral(
        "border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(false);
}

void Utility::customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::Text);
    color.setAlpha(128);
    palette.setBrush(QPalette::Text, QBrush(color, Qt::SolidPattern));
    label->setPalette(palette);
}

} // namespace Vyn
