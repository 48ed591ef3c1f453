/*
 * Hands out the client's names, texts, icons, colours and feature switches from one process-wide
 * object, built by the first call of instance(). Most answers are constants or put together on
 * each call; what can change sits in ThemePrivate, as atomic flags and two strings under a lock.
 * The constructor loads the default switches and takes the first dark mode value from the palette;
 * later systemPaletteHasChanged() has to be called for that value to follow the desktop. Tray icon
 * paths and link colours are derived from the flags at the moment of the call, so results handed
 * out earlier keep their old look.
 */
#include "theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPixmap>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSysInfo>

#include <array>
#include <atomic>

#ifndef VYN_VERSION_STRING
// Used only when the build defines no version; it has to be a string literal, since version()
// wraps it in QStringLiteral.
#define VYN_VERSION_STRING "34.0.4"
#endif

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcTheme, "holvane.sync.theme", QtInfoMsg)

constexpr auto switchCount = static_cast<std::size_t>(Theme::Switch::Count);

// Slots are indexed by the enumerator's number, from MultiAccount in 0 to VfsEnabled in 17, so
// Count has to stay last and the enumerators before it must run without gaps.
constexpr std::array<bool, switchCount> defaultSwitches()
{
    // Starts all slots at false: a switch added to the enum without a line here is off.
    std::array<bool, switchCount> values{};
    auto set = [&values](Theme::Switch which, bool value) { values[static_cast<std::size_t>(which)] = value; };
    set(Theme::Switch::MultiAccount, true);
    set(Theme::Switch::SingleSyncFolder, false);
    set(Theme::Switch::MonoIconsAvailable, true);
    set(Theme::Switch::ShowVirtualFilesOption, true);
    set(Theme::Switch::EnforceVirtualFilesSyncFolder, false);
    set(Theme::Switch::DisableVirtualFilesSyncFolder, false);
    set(Theme::Switch::WizardSelectiveSyncDefaultNothing, false);
    set(Theme::Switch::WizardHideFolderSizeLimitCheckbox, false);
    set(Theme::Switch::WizardHideExternalStorageConfirmationCheckbox, false);
    set(Theme::Switch::LinkSharing, true);
    set(Theme::Switch::UserGroupSharing, true);
    set(Theme::Switch::ForbidBadSSL, false);
    set(Theme::Switch::ForceSystemNetworkProxy, false);
    set(Theme::Switch::IsBranded, false);
    set(Theme::Switch::DisplayLegacyImportDialog, true);
    set(Theme::Switch::ForceOverrideServerUrl, false);
    set(Theme::Switch::StartLoginFlowAutomatically, false);
    set(Theme::Switch::VfsEnabled, false);
    return values;
}

// The URL form of the folder that themePrefix() names as a resource path; both have to point to
// the same root.
QUrl imageUrl(const QString &relative)
{
    return QUrl(QStringLiteral("qrc:/client/theme/") + relative);
}
} // namespace

// Each flag is atomic by itself, so reads need no lock, but two flags read one after the other may
// stem from different moments.
class ThemePrivate
{
public:
    std::array<std::atomic<bool>, switchCount> switches;
    std::atomic<bool> monoIcons{false};
    // Cached so that other threads can ask for it without touching the GUI palette.
    std::atomic<bool> darkMode{false};
    mutable QReadWriteLock lock; // guards the texts below
    QString overrideServerUrl;
    QString forceConfigAuthType;
};

Theme *Theme::instance()
{
    // A static local is initialised exactly once, even when several threads make the first call
    // together; the others wait for it.
    static Theme *theme = [] {
        auto *created = new Theme; // lives for the whole process
        // It may be asked for first on an image-loading thread; its signals belong to the GUI thread.
        if (auto *app = QCoreApplication::instance(); app && app->thread() != created->thread()) {
            // Only the thread an object belongs to may move it away, which holds here because this
            // thread has just created it. Without an application object the theme stays with its
            // creating thread.
            created->moveToThread(app->thread());
        }
        return created;
    }();
    return theme;
}

Theme::Theme()
    : d(std::make_unique<ThemePrivate>())
{
    const auto defaults = defaultSwitches();
    for (std::size_t i = 0; i < switchCount; ++i) {
        d->switches[i] = defaults[i];
    }
    // Without a GUI application there is no palette to ask, so dark mode stays false until
    // systemPaletteHasChanged() runs with one.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        d->darkMode = isDarkColor(QGuiApplication::palette().window().color());
    }
}

// Defined here because the unique_ptr needs the complete ThemePrivate to delete it, and the header
// only declares that class.
Theme::~Theme() = default;

// --- Names and version ---

QString Theme::appName() const
{
    return QStringLiteral("holvane");
}

QString Theme::appNameGUI() const
{
    return QStringLiteral("Holvane");
}

QString Theme::configFileName() const
{
    return QStringLiteral("holvane.cfg");
}

QString Theme::version() const
{
    return QStringLiteral(VYN_VERSION_STRING);
}

QString Theme::versionSuffix() const
{
    return QString();
}

QString Theme::versionSwitchOutput() const
{
    QString output;
    output += QStringLiteral("%1 version %2\n").arg(appNameGUI(), version());
    // qVersion() is the Qt loaded at run time, QT_VERSION_STR the one compiled against; the two
    // can differ.
    output += QStringLiteral("Using Qt %1, built against Qt %2\n").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR));
    output += QStringLiteral("Using '%1'\n").arg(QSslSocket::sslLibraryVersionString());
    output += QStringLiteral("Running on %1, %2\n").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
    return output;
}

QString Theme::about() const
{
    // The result is rich text, so inserted values are escaped. Both places marked %1 receive the
    // name from the one argument.
    return tr("<p>%1 desktop client, version %2</p>"
              "<p>Keeps your folders in step with your %1 server.</p>")
        .arg(appNameGUI().toHtmlEscaped(), version().toHtmlEscaped());
}

QString Theme::aboutInfo() const
{
    return tr("<p><small>Built with Qt %1 (%2), using %3.</small></p>")
        .arg(QStringLiteral(QT_VERSION_STR), QSysInfo::buildAbi().toHtmlEscaped(),
            QSslSocket::sslLibraryVersionString().toHtmlEscaped());
}

QString Theme::aboutDetails() const
{
    return tr("<p>Version %1. Running on %2 (%3), Qt %4.</p>")
        .arg(version().toHtmlEscaped(), QSysInfo::prettyProductName().toHtmlEscaped(),
            QSysInfo::currentCpuArchitecture().toHtmlEscaped(), QString::fromLatin1(qVersion()));
}

QString Theme::helpUrl() const
{
    return QStringLiteral("https://docs.holvane.example/desktop/%1").arg(version());
}

// --- Icons ---

QString Theme::themePrefix() const
{
    return QStringLiteral(":/client/theme/");
}

QIcon Theme::applicationIcon() const
{
    return QIcon(themePrefix() + QStringLiteral("holvane-icon.svg"));
}

// Only a tray icon with the mono flag set leaves the coloured set. With dark mode on, "state-ok"
// then gives ":/client/theme/white/state-ok.svg"; with it off, the folder is "black".
QString Theme::stateIconPath(const QString &name, bool sysTray) const
{
    QString variant = QStringLiteral("colored");
    if (sysTray && systrayUseMonoIcons()) {
        variant = darkMode() ? QStringLiteral("white") : QStringLiteral("black");
    }
    return themePrefix() + variant + QLatin1Char('/') + name + QStringLiteral(".svg");
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return QIcon(stateIconPath(QStringLiteral("state-offline"), sysTray));
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    QString name;
    switch (status) {
    case SyncResult::Undefined: // also when no folder is set up
    case SyncResult::Problem:
        name = QStringLiteral("state-warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        name = QStringLiteral("state-sync");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        name = QStringLiteral("state-pause");
        break;
    // Preparing still shows the ok icon; the change to the sync icon comes with SyncRunning.
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        name = QStringLiteral("state-ok");
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
    // A status without a case of its own shows as an error rather than with an empty icon name.
    default:
        name = QStringLiteral("state-error");
        break;
    }
    return QIcon(stateIconPath(name, sysTray));
}

QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    return syncStateIcon(status, false);
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
        return tr("Status undefined");
    case SyncResult::NotYetStarted:
        return tr("Waiting to start sync");
    case SyncResult::SyncPrepare:
        return tr("Preparing to sync");
    case SyncResult::SyncRunning:
        return tr("Sync is running");
    case SyncResult::SyncAbortRequested:
        return tr("Aborting sync");
    case SyncResult::Success:
        return tr("Sync was successful");
    case SyncResult::Problem:
        return tr("Sync was successful, some files were ignored");
    case SyncResult::Error:
        return tr("Sync error");
    case SyncResult::SetupError:
        return tr("Setup error");
    case SyncResult::Paused:
        return tr("Sync is paused");
    }
    // Reached only by a value outside the cases above. Leaving out a default label lets compilers
    // warn when a new status has no text.
    return QString();
}

// This and the following image URLs name the coloured set whatever the mono and dark mode flags
// say, which fits their CONSTANT properties in the header.
QUrl Theme::ok() const
{
    return imageUrl(QStringLiteral("colored/state-ok.svg"));
}

QUrl Theme::sync() const
{
    return imageUrl(QStringLiteral("colored/state-sync.svg"));
}

QUrl Theme::pause() const
{
    return imageUrl(QStringLiteral("colored/state-pause.svg"));
}

QUrl Theme::warning() const
{
    return imageUrl(QStringLiteral("colored/state-warning.svg"));
}

QUrl Theme::error() const
{
    return imageUrl(QStringLiteral("colored/state-error.svg"));
}

QUrl Theme::offline() const
{
    return imageUrl(QStringLiteral("colored/state-offline.svg"));
}

QUrl Theme::folderOffline() const
{
    return imageUrl(QStringLiteral("colored/folder-offline.svg"));
}

QUrl Theme::syncStatusOk() const
{
    return imageUrl(QStringLiteral("colored/sync-status-ok.svg"));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imageUrl(QStringLiteral("colored/user-status-online.svg"));
}

QUrl Theme::statusAwayImageSource() const
{
    return imageUrl(QStringLiteral("colored/user-status-away.svg"));
}

QUrl Theme::statusBusyImageSource() const
{
    return imageUrl(QStringLiteral("colored/user-status-busy.svg"));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imageUrl(QStringLiteral("colored/user-status-dnd.svg"));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imageUrl(QStringLiteral("colored/user-status-invisible.svg"));
}

// The icon is a fixed pixmap made for the given palette; after a palette change it has to be
// created again.
QIcon Theme::createColorAwareIcon(const QString &path, const QPalette &palette)
{
    QImage image(path);
    if (image.isNull()) {
        qCWarning(lcTheme) << "Could not load icon" << path;
        return QIcon();
    }
    if (isDarkColor(palette.window().color())) {
        // Dark shapes would vanish on a dark background: invert the colours, keep the alpha.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // Each channel c becomes 255 - c: half-transparent black turns into half-transparent
        // white, while a grey of 128 becomes 127 and hardly changes.
        image.invertPixels(QImage::InvertRgb);
    }
    return QIcon(QPixmap::fromImage(image));
}

QIcon Theme::createColorAwareIcon(const QString &path) const
{
    return createColorAwareIcon(path, QGuiApplication::palette());
}

bool Theme::systrayUseMonoIcons() const
{
    return d->monoIcons;
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    // exchange() stores the new value and returns the old one in one step, so when two threads set
    // the same new value only one of them emits the signal.
    if (d->monoIcons.exchange(mono) == mono) {
        return;
    }
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

// --- Colours ---

bool Theme::isDarkColor(const QColor &color)
{
    // Relative luminance as the eye sees it (ITU-R BT.709 weights), on the 0..1 scale.
    const double luminance = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    // The weights add up to 1, so a grey yields its own level: 127 (0.498) is dark, 128 (0.502) is
    // light. Pure green (0.7152) is light, pure red (0.2126) dark. Alpha plays no part.
    return luminance < 0.5;
}

bool Theme::darkMode() const
{
    return d->darkMode;
}

bool Theme::isHidpi() const
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Only the primary screen counts, and it can be null; the answer is then false.
    const QScreen *screen = app ? QGuiApplication::primaryScreen() : nullptr;
    return screen && screen->devicePixelRatio() > 1;
}

QColor Theme::settingsPanelColor(const QPalette &palette) const
{
    // Judged by the palette passed in, not by darkMode(). The factors are percentages of
    // brightness: 120 raises a value of 40 to about 48, 105 lowers 210 to about 200. Pure black
    // stays black, since its brightness is multiplied.
    return isDarkColor(palette.window().color()) ? palette.window().color().lighter(120)
                                                 : palette.window().color().darker(105);
}

QColor Theme::destructiveActionTextColor() const
{
    return darkMode() ? QColor(0xff, 0x6b, 0x5e) : QColor(0xc0, 0x25, 0x1a);
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(0x00, 0x5f, 0x8c);
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &color)
{
    // Group 1 is the start of the anchor tag, group 2 a style attribute directly after it, group 3
    // that attribute's opening quote, which has to close it too.
    static const QRegularExpression anchor(QStringLiteral(R"((<a\s+)(style\s*=\s*(['"])[^'"]*\3\s+)?)"),
        QRegularExpression::CaseInsensitiveOption);
    // Only group 1 is put back, so an old leading style is replaced and repeated calls do not pile
    // up. With #00579e, an anchor beginning with href gets style="color:#00579e;" in front of it.
    linkString.replace(anchor, QStringLiteral("\\1style=\"color:%1;\" ").arg(color.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString) const
{
    // The colour is written into the text, so after darkModeChanged() the text has to be passed
    // through here again.
    replaceLinkColorString(linkString, darkMode() ? QColor(0x9f, 0xc7, 0xff) : QColor(0x00, 0x57, 0x9e));
}

// --- Switches ---

bool Theme::switchValue(Switch which) const
{
    const auto index = static_cast<std::size_t>(which);
    // The bound is tested before the array is read; Count itself, or a negative number cast to the
    // enum, which becomes a huge index, reads as false.
    return index < switchCount && d->switches[index];
}

// An index out of range is ignored. No signal tells of a change, so readers have to ask again.
void Theme::setSwitch(Switch which, bool value)
{
    const auto index = static_cast<std::size_t>(which);
    if (index < switchCount) {
        d->switches[index] = value;
    }
}

// --- Servers ---

QString Theme::overrideServerUrl() const
{
    const QReadLocker lock(&d->lock);
    // The copy is made while the lock is held, so a later setOverrideServerUrl() does not alter
    // what the caller got.
    return d->overrideServerUrl;
}

void Theme::setOverrideServerUrl(const QString &url)
{
    const QWriteLocker lock(&d->lock);
    d->overrideServerUrl = url;
}

bool Theme::multipleOverrideServers() const
{
    // Works on its own copy, so the lock is not held while parsing. A plain URL does not begin
    // with a bracket and skips the JSON parser.
    const QString url = overrideServerUrl().trimmed();
    if (!url.startsWith(QLatin1Char('['))) {
        return false;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(url.toUtf8(), &error);
    // Tells the form of the text, not the number of entries in the array.
    return error.error == QJsonParseError::NoError && document.isArray();
}

QString Theme::forceConfigAuthType() const
{
    const QReadLocker lock(&d->lock);
    return d->forceConfigAuthType;
}

void Theme::setForceConfigAuthType(const QString &authType)
{
    const QWriteLocker lock(&d->lock);
    d->forceConfigAuthType = authType;
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return appNameGUI();
}

QString Theme::wizardUrlHint() const
{
    return QStringLiteral("https://cloud.example.com");
}

void Theme::systemPaletteHasChanged()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return;
    }
    const bool dark = isDarkColor(QGuiApplication::palette().window().color());
    // A new palette whose window colour stays on the same side of the 0.5 limit emits nothing.
    if (d->darkMode.exchange(dark) != dark) {
        Q_EMIT darkModeChanged();
    }
}

} // namespace Vyn
