import QtQuick
import QtQuick.Window

Window {
    objectName: "activitiesWindow"
    property var account: null
    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null
}
