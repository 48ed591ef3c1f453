import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One version of a conflicted file: its check box, preview, and version, date and size lines.
RowLayout {
    id: root

    property bool itemSelected: false
    property url itemPreviewUrl
    property string itemVersionLabel
    property string itemDateLabel
    property string itemFileSizeLabel

    signal selectedChanged(bool checked)

    spacing: 8

    CheckBox {
        id: selectItem
        Layout.alignment: Qt.AlignVCenter
        checked: root.itemSelected
        onToggled: root.selectedChanged(checked)
    }

    Image {
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        Layout.alignment: Qt.AlignVCenter
        source: root.itemPreviewUrl
        sourceSize.width: 48
        sourceSize.height: 48
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Label {
            Layout.fillWidth: true
            text: root.itemVersionLabel
            font.pixelSize: 15
            elide: Text.ElideRight
        }

        // The full text date does not fit half of the narrowest window at 15 pixels: the line
        // shrinks a little rather than losing the year and the time.
        Label {
            objectName: "itemDateLabel"
            Layout.fillWidth: true
            text: root.itemDateLabel
            font.pixelSize: 15
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
            elide: Text.ElideRight
        }

        Label {
            Layout.fillWidth: true
            text: root.itemFileSizeLabel
            font.pixelSize: 15
            elide: Text.ElideRight
        }
    }
}
