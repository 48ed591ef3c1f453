import QtQuick
import QtQuick.Window

Window {
    objectName: "fileActionsWindow"
    property var accountState: null
    property string fileId: ""
    property string remoteItemPath: ""
    property string shortLocalPath: ""
    property string localPath: ""
}
