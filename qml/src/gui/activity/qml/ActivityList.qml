import QtQuick
import QtQuick as QQ
import QtQuick.Controls

import Style
import com.holvane.desktopclient 1.0

// The rows of an activity list in display order, with a button that scrolls back to the top.
Item {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    readonly property alias count: activityList.count
    readonly property alias atBeginning: activityList.atYBeginning
    readonly property alias listView: activityList
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property color accentColor: Style.accentColor
    property int delegateHorizontalPadding: Style.wizardWindowMargin

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    function positionAtTop() {
        scrollTimer.stop();
        activityList.currentIndex = -1;
        activityList.positionViewAtBeginning();
    }

    function scrollToTop() {
        scrollTimer.start();
    }

    Timer {
        id: scrollTimer
        interval: 50
        repeat: true
        onTriggered: {
            if (activityList.atYBeginning) {
                stop();
                return;
            }
            activityList.flick(0, 10000);
        }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        padding: 0
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ListView {
            id: activityList

            keyNavigationEnabled: true
            clip: true
            currentIndex: -1
            highlightFollowsCurrentItem: true
            highlightMoveDuration: 0
            highlightResizeDuration: 0
            highlight: Rectangle {
                color: palette.highlight
                opacity: 0.2
            }

            model: SortedActivityListModel {
                id: sortedActivityList
            }

            delegate: ActivityItem {
                width: activityList.width
                iconSize: controlRoot.iconSize
                leftPadding: controlRoot.delegateHorizontalPadding
                rightPadding: controlRoot.delegateHorizontalPadding
                isFileActivityList: controlRoot.isFileActivityList
                activityListModel: controlRoot.model
                onHoveredChanged: if (hovered) activityList.currentIndex = index
                onClicked: {
                    if (model.isCurrentUserFileActivity && (model.openablePath ?? "") !== "") {
                        controlRoot.openFile(model.openablePath);
                    } else {
                        controlRoot.activityItemClicked(model.activityIndex);
                    }
                }
            }

            WheelHandler {
                target: activityList
            }

            QQ.WheelHandler {
                onWheel: scrollTimer.stop()
            }
        }
    }

    Column {
        objectName: "emptyListPlaceholder"
        anchors.centerIn: parent
        spacing: Style.standardSpacing
        visible: activityList.count === 0

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No activities yet")
            font.bold: true
        }
    }

    Button {
        objectName: "scrollToTopButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Style.standardSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        text: qsTr("Scroll to top")
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/chevron-up.svg/" + palette.buttonText
        onClicked: controlRoot.scrollToTop()
    }
}
