import QtQuick
import QtQuick.Window

Window {
    objectName: "callDialog"
    property var accountState: null
    property var murmelNotificationData: ({})
    property var links: []
    property string subject: ""
    property url link
}
