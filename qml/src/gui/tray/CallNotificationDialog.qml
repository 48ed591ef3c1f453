import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.holvane.desktopclient 1.0
import Style

// The incoming-call window: rings, shows who calls, and offers to answer in the browser or to
// decline. It closes itself once the call no longer needs the user.
ApplicationWindow {
    id: root
    objectName: "callDialog"

    property var accountState: null
    property var murmelNotificationData: ({})
    property var links: []
    property string subject: ""
    // The notification's own link; answering uses the links of the call.
    property url link
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"

    readonly property string userAvatar: murmelNotificationData && murmelNotificationData.userAvatar
                                         ? murmelNotificationData.userAvatar : ""
    readonly property bool hasAvatar: userAvatar !== ""
    readonly property color textColor: hasAvatar ? "#ffffff" : Style.wizardPrimaryText

    // Stops ringing and checking, then lets the tray destroy the window.
    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 240
    height: contentLayout.implicitHeight + 2 * Style.standardSpacing
    color: "transparent"
    title: qsTr("Incoming call")

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        token: root.murmelNotificationData && root.murmelNotificationData.conversationToken
               ? root.murmelNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    NotificationSoundPlayer {
        id: ringSound
        source: root.ringtonePath
        loops: 9
    }

    background: Rectangle {
        id: backgroundRectangle
        radius: Style.trayWindowRadius
        color: Style.wizardWindowBackground
        border.width: Style.normalBorderWidth
        border.color: Style.wizardRowBorder
        clip: true

        // The caller's picture, blurred: drawn from a few pixels and scaled up smoothly.
        Image {
            objectName: "blurredAvatar"
            anchors.fill: parent
            anchors.margins: backgroundRectangle.border.width
            visible: root.hasAvatar && status === Image.Ready
            source: root.userAvatar
            sourceSize: Qt.size(6, 6)
            fillMode: Image.PreserveAspectCrop
            smooth: true
            cache: true
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: backgroundRectangle.border.width
            visible: root.hasAvatar
            radius: backgroundRectangle.radius
            color: "black"
            opacity: 0.4
        }
    }

    ColumnLayout {
        id: contentLayout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Style.standardSpacing
        spacing: 10

        // The caller's picture in a circle.
        Canvas {
            id: avatarCanvas
            objectName: "callerAvatar"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.smallSpacing
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            visible: root.hasAvatar

            onPaint: {
                const context = getContext("2d");
                context.reset();
                if (!isImageLoaded(root.userAvatar)) {
                    return;
                }
                context.save();
                context.beginPath();
                context.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI);
                context.closePath();
                context.clip();
                context.drawImage(root.userAvatar, 0, 0, width, height);
                context.restore();
            }
            onImageLoaded: requestPaint()
            Component.onCompleted: {
                if (root.hasAvatar) {
                    loadImage(root.userAvatar);
                }
            }
        }

        Image {
            objectName: "callIcon"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.smallSpacing
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            visible: !root.hasAvatar
            source: "image://svgimage-custom-color/wizard-murmel.svg/" + Style.wizardRadioAccent
            sourceSize.width: 48
            sourceSize.height: 48
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "callSubject"
            Layout.fillWidth: true
            text: root.subject
            color: root.textColor
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Repeater {
            model: root.links

            delegate: Button {
                required property var modelData

                objectName: "answerButton"
                Layout.fillWidth: true
                Layout.preferredHeight: Style.wizardFooterButtonHeight
                visible: modelData.verb === "WEB"
                text: modelData.label
                Accessible.name: qsTr("Answer call: %1").arg(modelData.label)

                contentItem: EnforcedPlainTextLabel {
                    text: parent.text
                    color: "#ffffff"
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: Style.slightlyRoundedButtonRadius
                    color: parent.down ? "#237a38" : "#2e9146"
                }

                onClicked: {
                    Systray.openUrlInBrowser(modelData.link);
                    root.closeNotification();
                }
            }
        }

        Button {
            objectName: "declineButton"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.wizardFooterButtonHeight
            Layout.bottomMargin: Style.smallSpacing
            text: qsTr("Decline")
            Accessible.name: qsTr("Decline call")

            contentItem: Label {
                text: parent.text
                color: "#ffffff"
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: Style.slightlyRoundedButtonRadius
                color: parent.down ? "#a8262d" : "#c9333b"
            }

            onClicked: root.closeNotification()
        }
    }
}
