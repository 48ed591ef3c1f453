import QtQuick
import QtQuick.Window

Window {
    objectName: "fileDetailsWindow"
    property var accountState: null
    property string localPath: ""
}
