import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The inline reply to a chat notification.
RowLayout {
    id: root

    signal sendReply(string reply)

    function send() {
        const reply = replyField.text;
        if (reply === "")
            return;
        root.sendReply(reply);
        replyField.clear();
    }

    TextField {
        id: replyField
        objectName: "replyField"
        Layout.fillWidth: true
        Layout.preferredHeight: Style.murmelReplyTextFieldPreferredHeight
        placeholderText: qsTr("Reply to …")
        onAccepted: root.send()
    }

    Button {
        objectName: "sendReplyButton"
        text: qsTr("Send")
        enabled: replyField.text !== ""
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: root.send()
    }
}
