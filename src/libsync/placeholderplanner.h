#pragma once

#include "csync/pinstate.h"
#include "csync/syncjournalfilerecord.h"
#include "discoveryphase.h"
#include "syncfileitemfwd.h"
#include "syncrenamedetector.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace Vyn {

/**
 * Virtual files with a name suffix in a sync run: a server file that is not downloaded is a
 * small placeholder file named after it plus the suffix, whose journal record (item type 4, or
 * 5 once marked for download) is kept under the placeholder's name and carries the server file's
 * size, time, ETag and id.
 *
 * Before the reconcile, prepare() shows a placeholder to it as the file it stands for, unchanged
 * as the journal knows it, so that only the server's changes count. A file named with the suffix
 * that stands for nothing is no file of the user's: it is never uploaded.
 *
 * After the reconcile, adjust() decides per file by its pin state (AlwaysLocal: hydrated;
 * OnlineOnly and Unspecified: virtual):
 * - a new server file becomes a placeholder (item type 4) unless it is to be local;
 * - a changed server file of a placeholder updates the placeholder, or hydrates it;
 * - a placeholder marked for download (5) or pinned always local is hydrated (item type 5): the
 *   file is downloaded and the placeholder goes;
 * - an unchanged local file pinned online only, or marked for dehydration (6), is dehydrated
 *   (item type 6): it becomes a placeholder again;
 * - removals and renames of placeholders carry item type 4, so that they act on the placeholder;
 * - a placeholder the user wrote content into is made again (item type 4): the content is kept
 *   as a copy of its own, which the next run uploads;
 * - a placeholder the user renamed to a plain name (the suffix taken off) is no empty file of
 *   theirs: under its file's name it is hydrated, under another name the server file is renamed
 *   and hydrated by the next run;
 * - a placeholder the user renamed while its server file was removed goes (item type 4, removed
 *   locally), and so does an empty, unchanged placeholder beside its own file
 *   (leftOverPlaceholders());
 * - a server file whose own name ends in the suffix is left out, listed with the status
 *   FileIgnored.
 */
class PlaceholderPlanner
{
    Q_DECLARE_TR_FUNCTIONS(PlaceholderPlanner)

public:
    using PinStateLookup = std::function<std::optional<PinState>(const QString &path)>;

    PlaceholderPlanner(const QString &suffix, PinStateLookup pinState);

    /// Rewrites the trees and records as described above; call before the reconcile.
    void prepare(DiscoveredTree &local, DiscoveredTree &remote, QHash<QString, SyncJournalFileRecord> &records);
    /**
     * Rewrites the reconciled @p items (and adds hydrations and dehydrations) in propagation order.
     * The @p moves are the renames among them: what it adds below a folder that moves here acts
     * under the folder's new name, as the items there do.
     */
    void adjust(SyncFileItemVector &items, const DiscoveredTree &local, const DiscoveredTree &remote,
                const QHash<QString, SyncJournalFileRecord> &records, const QList<SyncRenameDetector::Move> &moves);
    /// The journal path of what the reconcile knows as @p path.
    [[nodiscard]] QString recordPath(const QString &path) const;
    /**
     * Placeholders beside their own files (the user saved a file under the plain name, or a
     * hydration was cut short), as seen on disk: empty, recorded as placeholders and unchanged
     * since; and empty ones that no record knows, of no server file. They stand for nothing any
     * more and go, with their records.
     */
    [[nodiscard]] const QList<DiscoveredEntry> &leftOverPlaceholders() const { return _leftOver; }
    /**
     * Journal paths of placeholder records left over where no placeholder is on disk: the file
     * itself has a record of its own, or is on disk as the user's. They stand for nothing and go.
     */
    [[nodiscard]] const QStringList &leftOverRecords() const { return _leftOverRecords; }
    /**
     * The files (as the reconcile knows them) whose placeholders the user renamed while their
     * server files were removed: their records stay until the renamed placeholder went, so that
     * a run stopped before still knows it for what it is.
     */
    [[nodiscard]] const QSet<QString> &recordsOfRenamedOfRemoved() const { return _recordsOfRenamedOfRemoved; }

private:
    [[nodiscard]] bool wantsLocal(const QString &path) const;

    QString _suffix;
    PinStateLookup _pinState;
    /// Files that have a placeholder on disk, with the item type of their record.
    QHash<QString, ItemType> _placeholders;
    /// Files whose placeholder the user wrote content into: it is kept as a copy of its own.
    QSet<QString> _placeholdersWithContent;
    /// Placeholders renamed by the user whose server files were removed meanwhile, by new name.
    QHash<QString, DiscoveredEntry> _renamedOfRemovedFiles;
    /// See recordsOfRenamedOfRemoved().
    QSet<QString> _recordsOfRenamedOfRemoved;
    /// See leftOverPlaceholders().
    QList<DiscoveredEntry> _leftOver;
    /// See leftOverRecords().
    QStringList _leftOverRecords;
    /// Server files whose own names end in the suffix: left out, and listed as such.
    QHash<QString, DiscoveredEntry> _suffixedServerFiles;
    /// Files whose record is kept under the placeholder's name.
    QSet<QString> _placeholderRecords;
    /// Files whose placeholder the user renamed, and put another file under the name: the record
    /// stays the placeholder's.
    QSet<QString> _nameTakenByAnotherFile;
};

} // namespace Vyn
