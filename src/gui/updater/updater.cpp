/*
 * Chooses the update mechanism for this process and builds the address it checks. instance() runs
 * create() until that yields an object; create() asks updateUrl() for the address and gives up
 * with null when it is empty. updateUrl() joins the base address, either the override or the
 * build's constant, with the items from getQueryParams(). The version helpers pack four-part
 * versions into one integer, so that two versions can be ordered by a plain signed comparison.
 */
#include "updater.h"

#include "frameworkupdater.h"
#include "passiveupdatenotifier.h"
#include "updaterbuildconfig.h"

#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QLoggingCategory>
#include <QSysInfo>
#include <QUrlQuery>

#include <cstdio>

namespace {
Q_LOGGING_CATEGORY(lcUpdater, "holvane.gui.updater", QtInfoMsg)

constexpr quint64 packVersion(quint64 major, quint64 minor, quint64 patch, quint64 build)
{
    // The parts are deliberately not masked: an oversized part spills into its neighbour.
    return (major << 56) | (minor << 48) | (patch << 40) | build;
}

/// The update server's name for the platform this build runs on.
QString platformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}
} // namespace

namespace Vyn {

Updater *Updater::_instance = nullptr;

namespace {
QUrl &baseUrlOverride()
{
    static QUrl url;
    return url;
}
} // namespace

// create() reads the address once, when it makes the updater, so an override has to be set before
// the first successful instance() call to reach that updater's constructor.
void Updater::setBaseUrl(const QUrl &url)
{
    baseUrlOverride() = url;
}

qint64 Updater::Helper::versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    return static_cast<qint64>(packVersion(static_cast<quint64>(major), static_cast<quint64>(minor),
                                           static_cast<quint64>(patch), static_cast<quint64>(build)));
}

qint64 Updater::Helper::currentVersionToInt()
{
    return versionToInt(HOLVANE_CLIENT_VERSION_MAJOR, HOLVANE_CLIENT_VERSION_MINOR, HOLVANE_CLIENT_VERSION_PATCH,
                        HOLVANE_CLIENT_VERSION_BUILD);
}

// An empty string gives 0, and so does text without a leading number. For "3.4" the scan stops
// after two parts, and the result equals that of 3.4.0.0.
qint64 Updater::Helper::stringVersionToInt(const QString &version)
{
    if (version.isEmpty()) {
        return 0;
    }
    const QByteArray latin1 = version.toLatin1();
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
    // Parts the scan does not reach stay 0; anything after the fourth number is ignored.
    (void)std::sscanf(latin1.constData(), "%d.%d.%d.%d", &major, &minor, &patch, &build);
    // The build part is widened with its sign, as in versionToInt(), so a build of -1 fills all
    // the bits and the whole result is -1.
    return static_cast<qint64>(packVersion(static_cast<quint32>(major), static_cast<quint32>(minor),
                                           static_cast<quint32>(patch),
                                           static_cast<quint64>(static_cast<qint64>(build))));
}

QString Updater::clientVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HOLVANE_CLIENT_VERSION_MAJOR)
        .arg(HOLVANE_CLIENT_VERSION_MINOR)
        .arg(HOLVANE_CLIENT_VERSION_PATCH)
        .arg(HOLVANE_CLIENT_VERSION_BUILD);
}

Updater *Updater::instance()
{
    if (!_instance) {
        // A null result is not remembered: the next call tries again.
        _instance = create();
    }
    return _instance;
}

QUrlQuery Updater::getQueryParams()
{
    QUrlQuery query;
    const Theme *theme = Theme::instance();

    query.addQueryItem(QStringLiteral("version"), clientVersion());
    query.addQueryItem(QStringLiteral("platform"), platformName());
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), theme->appName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), theme->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

QUrl Updater::updateUrl()
{
    QUrl url = baseUrlOverride().isEmpty() ? QUrl(QString::fromUtf8(HOLVANE_UPDATE_BASE_URL)) : baseUrlOverride();
    // A host of "." marks a build without update checks. It gives an empty address, as an invalid
    // base does, and create() turns that into a null updater.
    if (!url.isValid() || url.host(QUrl::FullyDecoded) == QLatin1String(".")) {
        return {};
    }

    QUrlQuery query = getQueryParams();
    if (FrameworkUpdater::autoUpdaterAllowed()) {
        query.addQueryItem(QStringLiteral(HOLVANE_UPDATE_FRAMEWORK_FLAG), QStringLiteral("true"));
    }
    query.addQueryItem(QStringLiteral("fileprovider"), QStringLiteral("true"));

    // setQuery() replaces the whole query, so items already present in the base address are
    // dropped.
    url.setQuery(query);
    return url;
}

Updater *Updater::create()
{
    const QUrl url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }

    // The installer variant is never chosen: it runs downloaded installers, which this client
    // leaves to the software-update framework or to the user.
    if (FrameworkUpdater::autoUpdaterAllowed()) {
        return new FrameworkUpdater(url);
    }
    return new PassiveUpdateNotifier(url);
}

} // namespace Vyn
