import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0
import "../tray"

// The actions that the server declares for one file: click one to run it; the server's answer
// shows below the list and opens in the browser.
ApplicationWindow {
    id: root
    objectName: "fileActionsWindow"

    property var accountState: null
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""

    readonly property alias model: fileActionsModel
    readonly property color textColor: palette.windowText

    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    minimumWidth: Style.filesActionsWidth
    minimumHeight: Style.filesActionsHeight
    visible: true
    color: "transparent"
    title: qsTr("File actions for %1").arg(shortLocalPath)
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint

    FileActionsModel {
        id: fileActionsModel
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
        color: palette.window
        border.width: Systray.useNormalWindow ? 0 : 1
        border.color: palette.mid
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Image {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    // the server's icon for the file's type, loaded with the account's credentials
                    source: fileActionsModel.fileIcon !== ""
                        ? "image://tray-image-provider/" + fileActionsModel.fileIcon + "/" + root.textColor : ""
                    sourceSize.width: 24
                    sourceSize.height: 24
                    fillMode: Image.PreserveAspectFit
                }

                EnforcedPlainTextLabel {
                    objectName: "fileActionsFileName"
                    Layout.fillWidth: true
                    text: root.shortLocalPath
                    font.bold: true
                    elide: Text.ElideRight
                    color: root.textColor
                }

                ToolButton {
                    objectName: "fileActionsClose"
                    flat: true
                    icon.source: "image://svgimage-custom-color/close.svg/" + root.textColor
                    icon.width: 16
                    icon.height: 16
                    Accessible.name: qsTr("Close")
                    onClicked: root.close()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: palette.mid
            }

            ListView {
                id: actionsList
                objectName: "fileActionsList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: fileActionsModel
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: actionRow
                    objectName: "fileActionRow"

                    required property int index
                    required property string name
                    required property string actionIcon

                    width: ListView.view.width
                    height: Style.activityListButtonHeight
                    text: name
                    Accessible.name: name

                    contentItem: RowLayout {
                        spacing: 8

                        Image {
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            // both image providers take the tint as the last segment
                            source: actionRow.actionIcon + (actionRow.actionIcon.endsWith("/") ? "" : "/") + root.textColor
                            sourceSize.width: 16
                            sourceSize.height: 16
                            fillMode: Image.PreserveAspectFit
                        }

                        EnforcedPlainTextLabel {
                            Layout.fillWidth: true
                            text: actionRow.name
                            elide: Text.ElideRight
                            color: root.textColor
                        }
                    }

                    background: Rectangle {
                        radius: 4
                        color: "transparent"
                        border.width: actionRow.hovered ? 1 : 0
                        border.color: palette.mid
                    }

                    onClicked: fileActionsModel.createRequest(index)
                }
            }

            AbstractButton {
                id: responseButton
                objectName: "fileActionsResponse"
                Layout.fillWidth: true
                visible: fileActionsModel.responseLabel !== ""
                hoverEnabled: true
                Accessible.role: Accessible.Link
                Accessible.name: fileActionsModel.responseLabel

                contentItem: RowLayout {
                    spacing: 8

                    Image {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        Layout.alignment: Qt.AlignTop
                        source: "image://svgimage-custom-color/backup.svg/" + root.textColor
                        sourceSize.width: 16
                        sourceSize.height: 16
                    }

                    // The server's text: shown as it is, never as markup.
                    EnforcedPlainTextLabel {
                        objectName: "fileActionsResponseLabel"
                        Layout.fillWidth: true
                        text: fileActionsModel.responseLabel
                        font.underline: true
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        color: root.textColor
                    }
                }

                background: null

                onClicked: {
                    Systray.openUrlInBrowser(fileActionsModel.responseUrl);
                    root.close();
                }
            }
        }
    }
}
