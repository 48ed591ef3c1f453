import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import Style
import com.holvane.desktopclient 1.0

import "wizard/qml"

// A short chat with the server's text assistant for one account. The conversation lives in the
// user; the messages show as Markdown made safe, every other text from the server as plain text.
WizardStyledWindow {
    id: root
    objectName: "assistantWindow"

    property int userIndex: -1
    property var currentUser: null

    readonly property var messages: currentUser ? currentUser.assistantMessages : []
    readonly property string response: currentUser ? currentUser.assistantResponse : ""
    readonly property string error: currentUser ? currentUser.assistantError : ""
    readonly property bool inputEnabled: currentUser !== null && currentUser.isAssistantEnabled && currentUser.isConnected
        && !currentUser.assistantRequestInProgress
    readonly property alias questionField: questionField
    readonly property alias messageList: messageList

    title: ""
    width: 640
    height: 620
    minimumWidth: 480
    minimumHeight: 420

    function submit() {
        const question = questionField.text.trim();
        if (question === "" || !root.currentUser)
            return;
        root.currentUser.submitAssistantQuestion(question);
        questionField.text = "";
    }

    Component.onCompleted: questionField.forceActiveFocus()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Connections {
        target: root.currentUser
        function onAssistantStateChanged() {
            if (!root.currentUser.isAssistantEnabled)
                root.close();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.wizardWindowMargin
        spacing: Style.wizardSectionSpacing

        Label {
            objectName: "headline"
            Layout.fillWidth: true
            text: qsTr("Holvane Assistant")
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 8
            elide: Text.ElideRight
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Style.mediumRoundedButtonRadius
            color: "transparent"
            border.width: Style.normalBorderWidth
            border.color: Style.wizardRowBorder

            ListView {
                id: messageList
                objectName: "assistantMessages"
                anchors.fill: parent
                anchors.margins: Style.standardSpacing
                clip: true
                spacing: Style.standardSpacing
                boundsBehavior: Flickable.StopAtBounds
                model: root.messages
                ScrollBar.vertical: ScrollBar {}

                onCountChanged: Qt.callLater(positionViewAtEnd)

                delegate: Item {
                    id: messageRow

                    readonly property bool fromAssistant: modelData.role === "assistant"

                    width: ListView.view.width
                    height: bubble.height

                    Rectangle {
                        id: bubble
                        objectName: "messageBubble"
                        anchors.left: messageRow.fromAssistant ? parent.left : undefined
                        anchors.right: messageRow.fromAssistant ? undefined : parent.right
                        width: Math.min(messageRow.width * 0.78, Math.max(120, messageText.implicitWidth + 24))
                        height: messageText.implicitHeight + 16
                        radius: Style.mediumRoundedButtonRadius + 4
                        color: messageRow.fromAssistant ? Style.wizardRowBackground : Style.wizardPrimaryButtonBackground
                        border.width: messageRow.fromAssistant ? Style.normalBorderWidth : 0
                        border.color: Style.wizardRowBorder

                        TextEdit {
                            id: messageText
                            objectName: "messageText"
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            anchors.topMargin: 8
                            anchors.bottomMargin: 8
                            // Markdown from the server, made rich text that loads nothing.
                            text: Systray.richTextFromMarkdown(modelData.text)
                            textFormat: TextEdit.RichText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: Style.wizardBodyFontPixelSize - 1
                            color: messageRow.fromAssistant ? Style.wizardPrimaryText : Style.wizardSelectedText
                            selectionColor: Style.wizardRadioAccent
                            selectedTextColor: Style.wizardSelectedText
                            onLinkActivated: link => Systray.openUrlInBrowser(link)
                        }
                    }
                }
            }

            Label {
                objectName: "emptyConversation"
                anchors.centerIn: parent
                width: parent.width - 4 * Style.wizardWindowMargin
                visible: messageList.count === 0 && root.response === ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Ask the assistant a question to start a conversation.")
                textFormat: Text.PlainText
                color: Style.wizardSecondaryText
            }
        }

        Label {
            objectName: "assistantResponse"
            Layout.fillWidth: true
            visible: root.response !== ""
            text: root.response
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Style.wizardSecondaryText
        }

        Rectangle {
            objectName: "assistantErrorBox"
            Layout.fillWidth: true
            visible: root.error !== ""
            implicitHeight: errorLabel.implicitHeight + 2 * Style.standardSpacing
            radius: Style.mediumRoundedButtonRadius
            color: "transparent"
            border.width: Style.normalBorderWidth
            border.color: Style.wizardErrorBorder

            Label {
                id: errorLabel
                anchors.fill: parent
                anchors.margins: Style.standardSpacing
                text: root.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Style.wizardErrorText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.wizardFooterSpacing

            TextField {
                id: questionField
                objectName: "questionField"
                Layout.fillWidth: true
                implicitHeight: Style.wizardFooterButtonHeight
                enabled: root.inputEnabled
                placeholderText: qsTr("Ask Assistant\u00a0…")
                selectByMouse: true
                font.pixelSize: Style.wizardBodyFontPixelSize - 1
                onAccepted: root.submit()
                background: Rectangle {
                    radius: Style.mediumRoundedButtonRadius
                    color: Style.wizardFieldBackground
                    border.width: questionField.activeFocus ? 2 : Style.normalBorderWidth
                    border.color: questionField.activeFocus ? Style.wizardRadioAccent : Style.wizardFieldBorder
                }
            }

            WizardButton {
                objectName: "newConversationButton"
                text: qsTr("New conversation")
                enabled: root.messages.length > 0 || root.response !== "" || root.error !== ""
                onClicked: newConversationDialog.open()
            }

            WizardButton {
                objectName: "sendButton"
                primary: true
                text: qsTr("Send")
                enabled: questionField.enabled && questionField.text.trim() !== ""
                onClicked: root.submit()
            }
        }
    }

    Dialog {
        id: newConversationDialog
        objectName: "newConversationDialog"
        anchors.centerIn: parent
        modal: true
        title: qsTr("Start new conversation?")
        width: Math.min(root.width - 2 * Style.wizardWindowMargin, 380)

        contentItem: Label {
            text: qsTr("This will clear the existing conversation.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            WizardButton {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            WizardButton {
                objectName: "confirmNewConversationButton"
                primary: true
                text: qsTr("New conversation")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }

        onAccepted: {
            if (root.currentUser)
                root.currentUser.clearAssistantResponse();
            questionField.text = "";
            questionField.forceActiveFocus();
        }
    }
}
