import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style

// One search result: its icon (thumbnail, server icon or the provider's placeholder), title and
// second line, all shown as plain text.
RowLayout {
    id: root

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string imagePlaceholder: ""
    property bool isRounded: false
    property bool iconsIsThumbnail: false
    property color backgroundColor: Style.wizardWindowBackground

    readonly property int iconSize: 32

    // The server's texts may span lines; a row shows each on one line.
    function oneLine(text) {
        return text ? text.replace(/[\r\n]+/g, " ") : "";
    }

    spacing: Style.wizardSectionSpacing

    Item {
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize
        Layout.alignment: Qt.AlignVCenter

        Image {
            id: icon
            objectName: "resultIcon"
            anchors.fill: parent
            source: root.icons !== "" ? "image://tray-image-provider/" + root.icons : root.imagePlaceholder
            sourceSize.width: root.iconSize * 2
            sourceSize.height: root.iconSize * 2
            fillMode: root.iconsIsThumbnail ? Image.PreserveAspectCrop : Image.PreserveAspectFit
            asynchronous: true
            cache: true
            visible: !roundMask.active
        }

        // A round thumbnail where the server asks for one (e.g. a person's avatar).
        Loader {
            id: roundMask
            anchors.fill: parent
            active: root.isRounded && root.iconsIsThumbnail && icon.status === Image.Ready
            sourceComponent: OpacityMask {
                source: icon
                maskSource: Rectangle {
                    width: root.iconSize
                    height: root.iconSize
                    radius: width / 2
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 2

        Label {
            objectName: "resultTitle"
            Layout.fillWidth: true
            text: root.oneLine(root.title)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Style.wizardBodyFontPixelSize - 1
            color: Style.wizardPrimaryText
        }

        Label {
            objectName: "resultSubline"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.oneLine(root.subline)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Style.wizardSecondaryText
        }
    }
}
