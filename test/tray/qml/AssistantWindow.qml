import QtQuick
import QtQuick.Window

Window {
    objectName: "assistantWindow"
    property int userIndex: -1
    property var currentUser: null
}
