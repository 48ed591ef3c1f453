#pragma once

#include <QMetaType>
#include <QString>

namespace Vyn {

/**
 * One entry of a user's folder list for the tray: the account's own local sync folder or one of
 * its team folders on the server. A plain value, usable inside a QVariant and from QML.
 */
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder)

public:
    enum FolderType {
        LocalFolder = 0,
        GroupFolder = 1,
    };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &folderName, const QString &parent, const QString &path, FolderType type)
        : name(folderName)
        , parentPath(parent)
        , fullPath(path)
        , folderType(type)
    {
    }

    [[nodiscard]] bool isGroupFolder() const { return folderType == GroupFolder; }

    /// The folder's display name.
    QString name;
    /// The path of its parent.
    QString parentPath;
    QString fullPath;
    FolderType folderType = LocalFolder;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::TrayFolderInfo)
