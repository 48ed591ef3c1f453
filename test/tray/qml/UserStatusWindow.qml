import QtQuick
import QtQuick.Window

Window {
    objectName: "userStatusWindow"
    property int userIndex: -1
}
