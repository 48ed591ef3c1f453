import QtQuick
import QtQuick.Window

Window {
    objectName: "governanceLabelsDialog"
    required property string fileName
    required property string fileId
    required property var account
}
