import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The two confirmations of the sync options: large folders and external storage.
Dialog {
    id: root

    required property var controller

    modal: true
    width: 360
    padding: 24
    title: qsTr("Advanced options")
    header: null
    footer: null

    background: Rectangle {
        radius: Style.wizardDialogRadius
        color: Style.wizardWindowBackground
        border.width: 1
        border.color: Style.wizardRowBorder
    }

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            text: root.title
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 4
        }
        CheckBox {
            Layout.fillWidth: true
            visible: root.controller.showLargeFolderConfirmation
            text: qsTr("Ask before syncing folders larger than")
            checked: root.controller.askBeforeLargeFolders
            onToggled: root.controller.setAskBeforeLargeFolders(checked)
        }
        SpinBox {
            Layout.leftMargin: 28
            visible: root.controller.showLargeFolderConfirmation
            from: 0
            to: 1048576
            editable: true
            value: root.controller.largeFolderThresholdMb
            enabled: root.controller.askBeforeLargeFolders
            textFromValue: (value, locale) => qsTr("%1 MB").arg(value)
            valueFromText: (text, locale) => parseInt(text)
            Accessible.name: qsTr("Large folder threshold")
            onValueModified: root.controller.setLargeFolderThresholdMb(value)
        }
        CheckBox {
            Layout.fillWidth: true
            visible: root.controller.showExternalStorageConfirmation
            text: qsTr("Ask before syncing external storage")
            checked: root.controller.askBeforeExternalStorage
            onToggled: root.controller.setAskBeforeExternalStorage(checked)
        }
        WizardButton {
            Layout.alignment: Qt.AlignRight
            primary: true
            text: qsTr("Done")
            onClicked: root.close()
        }
    }
}
