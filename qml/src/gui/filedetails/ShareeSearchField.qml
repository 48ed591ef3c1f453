import QtQuick
import QtQuick.Controls

import com.holvane.desktopclient 1.0
import com.holvane.desktopclient 1.0 as Client
import Style
import "../tray"
import "../wizard/qml"

// The search for new recipients of a share: while the user types, the recipients the server
// finds are offered in a list below the field; choosing one emits shareeSelected.
HVContextMenuTextField {
    id: root

    signal shareeSelected(var sharee)

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property ShareeModel shareeModel: ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property color placeholderColor: palette.placeholderText
    readonly property double iconsScaleFactor: 0.6
    readonly property alias suggestionsPopup: suggestionsPopup
    readonly property alias suggestionsList: shareeListView

    function triggerSuggestionsVisibility() {
        if (shareeListView.count > 0) {
            suggestionsPopup.open();
        } else {
            suggestionsPopup.close();
        }
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    verticalAlignment: Qt.AlignVCenter
    implicitHeight: Math.max(Style.murmelReplyTextFieldPreferredHeight, contentHeight)

    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalPaddingOffset

    onActiveFocusChanged: triggerSuggestionsVisibility()
    onTextChanged: triggerSuggestionsVisibility()

    Keys.onPressed: event => {
        if (suggestionsPopup.visible) {
            if (event.key === Qt.Key_Escape) {
                suggestionsPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Enter || event.key === Qt.Key_Return) {
                if (shareeListView.currentIndex > -1) {
                    shareeListView.itemAtIndex(shareeListView.currentIndex).selectItem();
                    event.accepted = true;
                }
            }
        } else if (event.key === Qt.Key_Down) {
            triggerSuggestionsVisibility();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors {
            top: root.top
            left: root.left
            bottom: root.bottom
            margins: 4
        }
        width: height
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.Pad
        source: "image://svgimage-custom-color/search.svg/" + root.placeholderColor
        sourceSize.width: Math.max(1, root.height * root.iconsScaleFactor)
        sourceSize.height: Math.max(1, root.height * root.iconsScaleFactor)
        visible: !root.shareeModel.fetchOngoing
    }

    HVBusyIndicator {
        id: busyIndicator
        objectName: "shareeSearchBusyIndicator"
        anchors.centerIn: searchIcon
        width: searchIcon.sourceSize.width
        height: width
        color: root.placeholderColor
        running: visible
        visible: root.shareeModel.fetchOngoing
        padding: 0
    }

    Button {
        id: clearTextButton
        objectName: "clearTextButton"
        anchors {
            top: root.top
            right: root.right
            bottom: root.bottom
            margins: 4
        }
        width: height
        flat: true
        background: null
        padding: 0
        icon.source: "image://svgimage-custom-color/clear.svg/" + root.placeholderColor
        icon.color: root.placeholderColor
        icon.width: Math.max(1, height * root.iconsScaleFactor)
        icon.height: Math.max(1, height * root.iconsScaleFactor)
        visible: root.text !== ""
        Accessible.name: qsTr("Clear")
        onClicked: root.text = ""
    }

    Popup {
        id: suggestionsPopup
        objectName: "suggestionsPopup"

        y: root.height
        width: root.width
        height: Math.min(shareeListView.contentHeight + topPadding + bottomPadding,
                         root.Window.height - root.mapToItem(null, 0, y).y - topPadding - 2 * bottomPadding)

        contentItem: ScrollView {
            id: suggestionsScrollView
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView
                objectName: "shareeListView"

                spacing: 0
                currentIndex: -1
                interactive: true
                model: root.shareeModel

                highlight: Rectangle {
                    width: shareeListView.currentItem ? shareeListView.currentItem.width : 0
                    height: shareeListView.currentItem ? shareeListView.currentItem.height : 0
                    color: palette.highlight
                }
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: suggestionsScrollView.height

                onCountChanged: root.triggerSuggestionsVisibility()

                delegate: ShareeDelegate {
                    id: shareeDelegate
                    objectName: "shareeDelegate"

                    required property int index

                    readonly property bool isSearchResultsHeader: shareeDelegate.model.type === Client.sharee.LookupServerSearchResults
                    readonly property var sharee: shareeDelegate.model.sharee

                    function selectSharee() {
                        root.shareeSelected(sharee);
                        suggestionsPopup.close();
                        root.text = "";
                    }

                    function selectItem() {
                        if (shareeDelegate.model.type === Client.sharee.LookupServerSearch) {
                            shareeListView.currentIndex = -1;
                            root.shareeModel.searchGlobally();
                        } else {
                            selectSharee();
                        }
                    }

                    width: shareeListView.width
                    enabled: !isSearchResultsHeader
                    hoverEnabled: !isSearchResultsHeader

                    onHoveredChanged: {
                        if (!hovered) {
                            return;
                        }
                        // Follow the pointer without scrolling the list under it.
                        shareeListView.preferredHighlightBegin = -suggestionsScrollView.height;
                        shareeListView.preferredHighlightEnd = 2 * suggestionsScrollView.height;
                        shareeListView.currentIndex = shareeDelegate.index;
                        shareeListView.preferredHighlightBegin = 0;
                        shareeListView.preferredHighlightEnd = suggestionsScrollView.height;
                    }
                    onClicked: selectItem()
                }
            }
        }
    }
}
