import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "../tray"

// One recipient offered by the sharee search: its icon, when it has one, and its name as plain
// text.
ItemDelegate {
    id: root

    // The row's roles.
    required property var model

    text: root.model.display

    contentItem: RowLayout {
        spacing: root.spacing

        Loader {
            id: iconLoader
            active: root.model.icon !== ""
            visible: active
            Layout.preferredWidth: active ? shareeLabel.implicitHeight : 0
            Layout.preferredHeight: shareeLabel.implicitHeight
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter

            sourceComponent: Image {
                width: iconLoader.Layout.preferredHeight
                height: width
                smooth: true
                antialiasing: true
                mipmap: true
                fillMode: Image.PreserveAspectFit
                source: root.model.icon
                sourceSize.width: height
                sourceSize.height: height
            }
        }

        EnforcedPlainTextLabel {
            id: shareeLabel
            objectName: "shareeLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            text: root.model.display
            elide: Text.ElideRight
        }
    }
}
