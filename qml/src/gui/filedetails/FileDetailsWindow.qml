import QtQuick
import QtQuick.Controls

import com.holvane.desktopclient 1.0

// The file-details window of one synced file or folder, opened by the tray.
ApplicationWindow {
    id: root
    objectName: "fileDetailsWindow"

    required property var accountState
    required property string localPath

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileName).arg(Systray.windowTitle)

    FileDetailsView {
        id: fileDetailsView
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
