import QtQuick
import QtQuick.Window

Window {
    objectName: "searchWindow"
    property var account: null
    property var searchModel: null
}
