import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import Style
import com.holvane.desktopclient 1.0

import "qrc:/qml/src/gui"

// One account's unified search: the account header, the search field and, by the model's
// search state, a hint, skeleton rows, the results grouped by provider or the error.
WizardStyledWindow {
    id: root
    objectName: "searchWindow"

    property var account: null
    property var searchModel: null

    readonly property string headline: qsTr("Search")
    readonly property int searchState: searchModel ? searchModel.searchState : UnifiedSearchResultsListModel.Placeholder
    readonly property alias searchField: searchField
    readonly property alias resultsList: resultsList

    title: ""
    width: 640
    height: 620
    minimumWidth: 520
    minimumHeight: 420

    onVisibleChanged: if (visible) searchField.forceActiveFocus()
    Component.onCompleted: searchField.forceActiveFocus()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "headline"
            Layout.fillWidth: true
            Layout.leftMargin: Style.wizardWindowMargin
            Layout.rightMargin: Style.wizardWindowMargin
            Layout.topMargin: Style.wizardWindowMargin
            text: root.headline
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 8
            elide: Text.ElideRight
        }

        RowLayout {
            objectName: "accountHeader"
            Layout.fillWidth: true
            Layout.leftMargin: Style.wizardWindowMargin
            Layout.rightMargin: Style.wizardWindowMargin
            Layout.topMargin: Style.smallSpacing
            spacing: Style.smallSpacing + 3

            // The account's avatar, or its initial on a plain disc while it has none.
            Rectangle {
                readonly property string avatar: root.account && root.account.avatar ? root.account.avatar : ""
                readonly property string name: root.account && root.account.name ? root.account.name : ""

                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: width / 2
                color: Style.wizardAvatarPlaceholder
                clip: true

                Label {
                    anchors.centerIn: parent
                    visible: avatarImage.status !== Image.Ready
                    text: parent.name !== "" ? parent.name.charAt(0).toUpperCase() : ""
                    textFormat: Text.PlainText
                    color: Style.wizardPrimaryText
                    font.pixelSize: 12
                    font.bold: true
                }

                Image {
                    id: avatarImage
                    anchors.fill: parent
                    source: parent.avatar
                    sourceSize.width: 48
                    sourceSize.height: 48
                    fillMode: Image.PreserveAspectCrop
                    visible: status === Image.Ready
                }
            }

            Label {
                objectName: "accountName"
                Layout.fillWidth: true
                text: root.account && root.account.name ? root.account.name : ""
                textFormat: Text.PlainText
                color: Style.wizardSecondaryText
                elide: Text.ElideRight
            }

            Label {
                objectName: "accountServer"
                Layout.maximumWidth: root.width / 2
                text: root.account && root.account.server ? root.account.server : ""
                textFormat: Text.PlainText
                color: Style.wizardSecondaryText
                elide: Text.ElideMiddle
            }
        }

        UnifiedSearchInputContainer {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.leftMargin: Style.wizardWindowMargin
            Layout.rightMargin: Style.wizardWindowMargin
            Layout.topMargin: Style.wizardSectionSpacing
            Layout.bottomMargin: Style.wizardSectionSpacing

            text: root.searchModel ? root.searchModel.searchTerm : ""
            readOnly: !root.searchModel || !root.searchModel.canEditSearch
            isSearchInProgress: root.searchModel ? root.searchModel.isSearchInProgress : false
            placeholderText: root.account && root.searchModel && !root.searchModel.isAccountConnected
                ? qsTr("Search is available when this account is connected")
                : qsTr("Search files, messages, events …")

            onTextEdited: if (root.searchModel) root.searchModel.searchTerm = text
            onClearText: if (root.searchModel) root.searchModel.searchTerm = ""
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Style.wizardRowBorder
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            UnifiedSearchErrorBox {
                objectName: "searchErrorBox"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: Style.wizardWindowMargin
                visible: root.searchState === UnifiedSearchResultsListModel.SearchError
                text: root.searchModel ? root.searchModel.errorString : ""
            }

            UnifiedSearchPlaceholderView {
                objectName: "searchPlaceholder"
                anchors.centerIn: parent
                width: parent.width - 2 * Style.wizardWindowMargin
                visible: root.searchState === UnifiedSearchResultsListModel.Placeholder
            }

            UnifiedSearchResultNothingFound {
                objectName: "searchNothingFound"
                anchors.centerIn: parent
                width: parent.width - 2 * Style.wizardWindowMargin
                visible: root.searchState === UnifiedSearchResultsListModel.NothingFound
                text: root.searchModel ? root.searchModel.searchTerm : ""
            }

            UnifiedSearchResultItemSkeletonContainer {
                objectName: "searchSkeleton"
                anchors.fill: parent
                visible: root.searchState === UnifiedSearchResultsListModel.Skeleton
            }

            ListView {
                id: resultsList
                objectName: "searchResults"
                anchors.fill: parent
                visible: root.searchState === UnifiedSearchResultsListModel.Results
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.searchModel
                bottomMargin: Style.standardSpacing
                // Always shown while the results go on below the window, so that the sections
                // further down are seen to be there.
                ScrollBar.vertical: ScrollBar {
                    policy: resultsList.contentHeight > resultsList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    required property string section
                    sectionText: section
                }

                delegate: UnifiedSearchResultListItem {
                    providerId: model.providerId
                    providerName: model.providerName
                    resultTitle: model.resultTitle
                    subline: model.subline
                    resourceUrlRole: model.resourceUrlRole
                    darkIcons: model.darkIcons
                    lightIcons: model.lightIcons
                    darkIconsIsThumbnail: model.darkIconsIsThumbnail
                    lightIconsIsThumbnail: model.lightIconsIsThumbnail
                    darkImagePlaceholder: model.darkImagePlaceholder
                    lightImagePlaceholder: model.lightImagePlaceholder
                    isRounded: model.isRounded
                    typeAsString: model.typeAsString
                    currentFetchMoreInProgressProviderId: root.searchModel ? root.searchModel.currentFetchMoreInProgressProviderId : ""
                    isSearchInProgress: root.searchModel ? root.searchModel.isSearchInProgress : false

                    onResultClicked: (providerId, resourceUrl) => root.searchModel.resultClicked(providerId, resourceUrl)
                    onFetchMoreTriggerClicked: providerId => root.searchModel.fetchMoreTriggerClicked(providerId)
                }
            }
        }
    }
}
