#pragma once

#include "errorcategory.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace Vyn {

/**
 * What a scripted sync run reports, in place of a real discovery and propagation.
 *
 * Tests (and tools) hand one to SyncEngine::setScriptedRun(); the engine then plays it
 * through its usual phases and signals. Each item is discovered, then completed with the
 * status and error text it carries.
 */
struct SyncRunScript
{
    struct Item
    {
        SyncFileItemPtr item;
        ErrorCategory category = ErrorCategory::NoError;
    };
    struct Error
    {
        QString message;
        ErrorCategory category = ErrorCategory::GenericError;
    };
    struct GuiError
    {
        SyncFileItem::Status status = SyncFileItem::NormalError;
        QString message;
        QString subject;
        ErrorCategory category = ErrorCategory::GenericError;
    };
    struct BigFolder
    {
        QString path; ///< relative to the folder root
        bool isExternal = false;
    };

    /// Appends an item; returns it for further changes.
    SyncFileItemPtr addItem(const QString &path, SyncInstruction instruction,
                            SyncFileItem::Direction direction = SyncFileItem::Down,
                            SyncFileItem::Status status = SyncFileItem::Success,
                            ErrorCategory category = ErrorCategory::NoError)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_instruction = instruction;
        item->_direction = direction;
        item->_type = ItemTypeFile;
        item->_status = status;
        items.append({item, category});
        return item;
    }

    QList<Item> items;
    QList<Error> errors; ///< reported as syncError during discovery
    QList<GuiError> guiErrors; ///< reported as addErrorToGui during discovery
    QByteArray rootEtag; ///< reported with rootEtag when not empty
    QDateTime rootEtagTime; ///< the time sent with it; now when invalid
    qint64 rootFileId = 0; ///< reported with rootFileIdReceived when not 0
    /// Whether the server's folder ETags follow what is below them (SyncEngine::folderEtagsTrusted()); kept when unset.
    std::optional<bool> folderEtagsTrusted;
    QList<BigFolder> newBigFolders;
    QStringList existingFoldersNowBig;
    QStringList seenLockedFiles; ///< absolute local paths
    QStringList lockFilesDetected; ///< absolute local paths of office lock files
    /// Ask before propagating, as for a mass deletion from this side.
    std::optional<SyncFileItem::Direction> massDeletion;
    int followUp = 0; ///< SyncEngine::AnotherSyncNeeded
    std::optional<std::chrono::seconds> retryAfter; ///< SyncEngine::serverRetryAfter() of the run
    bool success = true;
};

} // namespace Vyn
