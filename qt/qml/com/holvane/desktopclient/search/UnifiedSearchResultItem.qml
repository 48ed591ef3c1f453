import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style

// One search result: its icon (thumbnail, server icon or the provider's placeholder), title and
// second line, all shown as plain text. Every picture comes through the tray's image provider,
// which draws theme icons and fetches server pictures with the account's credentials.
RowLayout {
    id: root
    objectName: "searchResult"

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string imagePlaceholder: ""
    property bool isRounded: false
    property bool iconsIsThumbnail: false
    property color backgroundColor: Style.wizardWindowBackground

    readonly property int iconSize: 32
    // The result's own icons did not load (a missing thumbnail, say): the placeholder shows instead.
    property bool iconsFailed: false
    readonly property bool showsIcons: icons !== "" && !iconsFailed

    onIconsChanged: iconsFailed = false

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
            source: root.showsIcons ? "image://tray-image-provider/" + root.icons
                : root.imagePlaceholder !== "" ? "image://tray-image-provider/" + root.imagePlaceholder : ""
            sourceSize.width: root.iconSize * 2
            sourceSize.height: root.iconSize * 2
            fillMode: root.showsIcons && root.iconsIsThumbnail ? Image.PreserveAspectCrop : Image.PreserveAspectFit
            asynchronous: true
            cache: true
            visible: !roundMask.active
            // A server answer that is no picture (an error page, say) gives an empty image.
            onStatusChanged: {
                if (root.showsIcons && (status === Image.Error || (status === Image.Ready && implicitWidth <= 0)))
                    root.iconsFailed = true;
            }
        }

        // A round thumbnail where the server asks for one (e.g. a person's avatar).
        Loader {
            id: roundMask
            anchors.fill: parent
            active: root.isRounded && root.iconsIsThumbnail && root.showsIcons && icon.status === Image.Ready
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
