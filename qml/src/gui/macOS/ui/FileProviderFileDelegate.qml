import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One item of a File Provider domain as a row: its icon, name, path, size and type, and a button
// that asks for the local copy to be evicted. Filled from a list model's roles of the same names.
Item {
    id: root

    required property string identifier
    required property string domainIdentifier
    required property string fileName
    required property string userVisiblePath
    required property string fileTypeString
    required property string fileSizeString

    signal evictItem(string identifier, string domainIdentifier)

    implicitHeight: row.implicitHeight + 10

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 5
        spacing: 10

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Layout.alignment: Qt.AlignVCenter
            source: "image://tray-image-provider/:/fileicon/" + root.userVisiblePath
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                Layout.fillWidth: true
                text: root.fileName
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }

            Label {
                Layout.fillWidth: true
                text: root.userVisiblePath
                textFormat: Text.PlainText
                elide: Text.ElideLeft
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Label {
                    text: root.fileSizeString
                    textFormat: Text.PlainText
                    font.bold: true
                }

                Label {
                    Layout.fillWidth: true
                    text: root.fileTypeString
                    textFormat: Text.PlainText
                    color: palette.dark
                    elide: Text.ElideRight
                }
            }
        }

        Button {
            objectName: "evictButton"
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Delete")
            onClicked: root.evictItem(root.identifier, root.domainIdentifier)
        }
    }
}
