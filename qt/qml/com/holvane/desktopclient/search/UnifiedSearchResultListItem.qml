import QtQuick
import QtQuick.Controls

import Style

// A row of the result list: a result, or the trigger that loads a provider's next page. The
// model's roles arrive as the delegate's properties.
ItemDelegate {
    id: root

    property string providerId: ""
    property string providerName: ""
    property string resultTitle: ""
    property string subline: ""
    property url resourceUrlRole
    property string darkIcons: ""
    property string lightIcons: ""
    property bool darkIconsIsThumbnail: false
    property bool lightIconsIsThumbnail: false
    property string darkImagePlaceholder: ""
    property string lightImagePlaceholder: ""
    property bool isRounded: false
    property string typeAsString: ""

    property string currentFetchMoreInProgressProviderId: ""
    property bool isSearchInProgress: false

    readonly property bool isFetchMoreTrigger: typeAsString === "FetchMoreTrigger"
    readonly property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId !== ""
        && currentFetchMoreInProgressProviderId === providerId

    signal resultClicked(string providerId, url resourceUrl)
    signal fetchMoreTriggerClicked(string providerId)

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: isFetchMoreTrigger ? Style.standardPrimaryButtonHeight : 56
    leftPadding: Style.wizardWindowMargin
    rightPadding: Style.wizardWindowMargin
    topPadding: Style.smallSpacing
    bottomPadding: Style.smallSpacing
    enabled: !isSearchInProgress
    hoverEnabled: true

    background: Rectangle {
        color: root.hovered && !root.isFetchMoreInProgress ? Style.wizardRowBackground : "transparent"
    }

    ToolTip {
        visible: root.hovered && !root.isFetchMoreTrigger && root.resultTitle !== ""
        delay: 800
        contentItem: Label {
            text: root.resultTitle + "\n\n" + root.subline
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Style.wizardPrimaryText
        }
        background: Rectangle {
            color: Style.wizardFieldBackground
            border.color: Style.wizardRowBorder
            radius: Style.slightlyRoundedButtonRadius
        }
    }

    contentItem: Loader {
        sourceComponent: root.isFetchMoreTrigger ? fetchMoreComponent : resultComponent
    }

    Component {
        id: resultComponent
        UnifiedSearchResultItem {
            title: root.resultTitle
            subline: root.subline
            icons: Style.darkMode ? root.darkIcons : root.lightIcons
            iconsIsThumbnail: Style.darkMode ? root.darkIconsIsThumbnail : root.lightIconsIsThumbnail
            imagePlaceholder: Style.darkMode ? root.darkImagePlaceholder : root.lightImagePlaceholder
            isRounded: root.isRounded
        }
    }

    Component {
        id: fetchMoreComponent
        UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: root.isFetchMoreInProgress
            isSearchInProgress: root.isSearchInProgress
        }
    }

    onClicked: {
        if (isFetchMoreTrigger) {
            if (!isFetchMoreInProgress)
                root.fetchMoreTriggerClicked(providerId);
        } else {
            root.resultClicked(providerId, resourceUrlRole);
        }
    }
}
