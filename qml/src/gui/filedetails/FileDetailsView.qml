import QtQuick
import QtQuick.Controls

// The file-details page in a stack view, so that the sharing tab can push a share's settings
// over the whole window.
StackView {
    id: root
    objectName: "fileDetailsView"

    signal closeButtonClicked

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    readonly property alias fileName: fileDetailsPage.fileName
    property bool backgroundsVisible: true

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        width: root.width
        height: root.height
        rootStackView: root
        backgroundsVisible: root.backgroundsVisible
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
