import QtQuick
import QtQuick.Controls

import Style

import "qrc:/qml/src/gui/tray"

// The row under a provider's results that loads its next page.
Item {
    id: root

    property bool isFetchMoreInProgress: false
    property bool isSearchInProgress: false

    implicitHeight: Style.standardPrimaryButtonHeight

    Label {
        objectName: "loadMoreLabel"
        anchors.centerIn: parent
        visible: !root.isFetchMoreInProgress
        text: qsTr("Load more results")
        textFormat: Text.PlainText
        font.pixelSize: Style.baseFontPixelSize
        color: root.isSearchInProgress ? Style.wizardDisabledText : Style.wizardRadioAccent
    }

    HVBusyIndicator {
        objectName: "loadMoreBusyIndicator"
        anchors.centerIn: parent
        width: Style.smallIconSize + 4
        height: width
        padding: 0
        visible: root.isFetchMoreInProgress
        running: visible
        color: Style.wizardSecondaryText
    }
}
