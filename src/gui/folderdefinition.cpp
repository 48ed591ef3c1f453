/*
 * Moves a sync folder's settings between memory and a QSettings group and brings its paths into
 * one fixed form. save() writes the fields as they stand; load() reads them back, settles the
 * virtual files mode, including the older placeholder flag, and normalises both paths last. The
 * journal helpers build on localPath and targetPath, so those must be set before the helpers are
 * called.
 */
#include "folderdefinition.h"

#include "folderman.h"

#include "csync/syncjournaldb.h"
#include "libsync/account.h"
#include "libsync/creds/abstractcredentials.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFolderDefinition, "holvane.gui.folder", QtInfoMsg)
}

// The alias and upgradeVfsMode are not written: load() gets the alias from its caller and derives
// the flag from the older key.
void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(QStringLiteral("localPath"), folder.localPath);
    settings.setValue(QStringLiteral("journalPath"), folder.journalPath);
    settings.setValue(QStringLiteral("targetPath"), folder.targetPath);
    settings.setValue(QStringLiteral("paused"), folder.paused);
    settings.setValue(QStringLiteral("ignoreHiddenFiles"), folder.ignoreHiddenFiles);
    settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(folder.virtualFilesMode));
    settings.setValue(QStringLiteral("version"), folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);

    // An unset id or bookmark removes its key; a value from an earlier save would otherwise stay
    // in the group and be loaded again.
    if (folder.navigationPaneClsid.isNull())
        settings.remove(QStringLiteral("navigationPaneClsid"));
    else
        settings.setValue(QStringLiteral("navigationPaneClsid"), folder.navigationPaneClsid);

    if (folder.securityScopedBookmarkData.isEmpty())
        settings.remove(QStringLiteral("securityScopedBookmarkData"));
    else
        settings.setValue(QStringLiteral("securityScopedBookmarkData"), folder.securityScopedBookmarkData);
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(QStringLiteral("localPath")).toString();
    folder->journalPath = settings.value(QStringLiteral("journalPath")).toString();
    folder->targetPath = settings.value(QStringLiteral("targetPath")).toString();
    folder->paused = settings.value(QStringLiteral("paused")).toBool();
    // A missing key counts as true here, although the member itself starts as false.
    folder->ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), true).toBool();
    folder->navigationPaneClsid = settings.value(QStringLiteral("navigationPaneClsid")).toUuid();

    // Off stands unless a branch below replaces it, so it also covers an unknown mode string. The
    // old usePlaceholders flag counts only when no mode string is stored.
    folder->virtualFilesMode = Vfs::Off;
    const QString vfsModeString = settings.value(QStringLiteral("virtualFilesMode")).toString();
    if (!vfsModeString.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(vfsModeString)) {
            folder->virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << vfsModeString << "assuming 'off'";
        }
    } else if (settings.value(QStringLiteral("usePlaceholders")).toBool()) {
        folder->virtualFilesMode = Vfs::WithSuffix;
        folder->upgradeVfsMode = true;
    }

    folder->securityScopedBookmarkData = settings.value(QStringLiteral("securityScopedBookmarkData")).toByteArray();

    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    QString p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    return p;
}

// The slash is cut before one is added, which keeps the root intact: "/" becomes "" and then "/"
// again, while "Docs/" becomes "/Docs". In the reverse order "/" would end up empty.
QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

// QDir::filePath() returns an absolute journalPath unchanged; a relative "a.db" under
// "/data/sync/" gives "/data/sync/a.db".
QString FolderDefinition::absoluteJournalPath() const
{
    return QDir(localPath).filePath(journalPath);
}

// A null account yields an empty URL and user, and missing credentials an empty user. The name is
// only returned; journalPath keeps its value.
QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    const QString user = account && account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account ? account->url() : QUrl(), targetPath, user);
}

} // namespace Vyn
