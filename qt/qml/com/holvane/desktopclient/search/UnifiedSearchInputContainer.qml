import QtQuick
import QtQuick.Controls

import Style

import "qrc:/qml/src/gui/tray"

// The search field: a magnifier, or a busy indicator while searching, and a button that clears
// the term.
TextField {
    id: field

    property bool isSearchInProgress: false

    signal clearText()

    implicitHeight: Style.standardPrimaryButtonHeight
    leftPadding: iconArea.width + Style.standardSpacing * 2
    rightPadding: clearButton.width + Style.standardSpacing * 2
    selectByMouse: true
    font.pixelSize: Style.wizardBodyFontPixelSize

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        color: Style.wizardFieldBackground
        border.width: field.activeFocus ? 2 : Style.normalBorderWidth
        border.color: field.activeFocus ? Style.wizardRadioAccent : Style.wizardFieldBorder
    }

    Item {
        id: iconArea
        anchors.left: parent.left
        anchors.leftMargin: Style.standardSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.smallIconSize + 2
        height: width

        Image {
            objectName: "searchIcon"
            anchors.fill: parent
            visible: !field.isSearchInProgress
            source: "image://svgimage-custom-color/search.svg/" + Style.wizardSecondaryText
            sourceSize.width: width * 2
            sourceSize.height: height * 2
            fillMode: Image.PreserveAspectFit
        }

        HVBusyIndicator {
            objectName: "searchBusyIndicator"
            anchors.fill: parent
            padding: 0
            visible: field.isSearchInProgress
            running: visible
            color: Style.wizardSecondaryText
        }
    }

    ToolButton {
        id: clearButton
        objectName: "clearSearchButton"
        anchors.right: parent.right
        anchors.rightMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.activityListButtonHeight - 4
        height: width
        visible: field.text !== "" && !field.readOnly
        padding: 6
        icon.source: "image://svgimage-custom-color/close.svg/" + Style.wizardSecondaryText
        icon.color: "transparent"
        Accessible.name: qsTr("Clear search")
        onClicked: field.clearText()
        background: Rectangle {
            radius: width / 2
            color: clearButton.hovered ? Style.wizardSecondaryButtonBackground : "transparent"
        }
    }
}
