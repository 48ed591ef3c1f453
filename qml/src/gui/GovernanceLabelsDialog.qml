import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0
import "tray"
import "wizard/qml"

// The governance labels of one file: one drop-down per kind of label (sensitivity, retention,
// legal hold), whose rows the user ticks and then applies or resets.
WizardStyledWindow {
    id: root
    objectName: "governanceLabelsDialog"

    required property string fileName
    required property string fileId
    required property var account

    property string lastError: ""

    readonly property var models: [sensitivityModel, retentionModel, legalHoldModel]
    readonly property bool anyBusy: sensitivityModel.busy || retentionModel.busy || legalHoldModel.busy
    readonly property bool anyPendingChanges: sensitivityModel.hasPendingChanges || retentionModel.hasPendingChanges
        || legalHoldModel.hasPendingChanges

    function displayError(message) {
        lastError = message;
    }

    function clearError() {
        lastError = "";
    }

    // The names of a model's selected labels, for its closed drop-down.
    function selectedNames(labels) {
        const names = [];
        for (let row = 0; row < labels.rowCount(); ++row) {
            const index = labels.index(row, 0);
            if (labels.data(index, GovernanceLabelsListModel.SelectedRole))
                names.push(labels.data(index, GovernanceLabelsListModel.NameRole));
        }
        return names.length > 0 ? names.join(", ") : qsTr("No label");
    }

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Apply labels")
    width: Math.max(Style.defaultWidthGovernanceLabelsDialog, content.implicitWidth)
    height: Math.max(Style.defaultHeightGovernanceLabelsDialog, content.implicitHeight + 40)
    minimumWidth: content.implicitWidth
    minimumHeight: content.implicitHeight + 40

    onClosing: function(close) {
        Systray.destroyDialog(root);
        close.accepted = true;
    }

    GovernanceLabelsListModel {
        id: sensitivityModel
        account: root.account
        labelType: GovernanceNetworkJob.Sensitivity
        labelBehavior: GovernanceLabelsListModel.UniqueLabel
        entityId: root.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) { sensitivityJob.start(labelType, entityId); }
        onDisplayError: function(errorMessage) { root.displayError(errorMessage); }
    }

    GovernanceLabelsListModel {
        id: retentionModel
        account: root.account
        labelType: GovernanceNetworkJob.Retention
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        entityId: root.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) { retentionJob.start(labelType, entityId); }
        onDisplayError: function(errorMessage) { root.displayError(errorMessage); }
    }

    GovernanceLabelsListModel {
        id: legalHoldModel
        account: root.account
        labelType: GovernanceNetworkJob.LegalHold
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        entityId: root.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) { legalHoldJob.start(labelType, entityId); }
        onDisplayError: function(errorMessage) { root.displayError(errorMessage); }
    }

    GetAvailableGovernanceLabels {
        id: sensitivityJob
        account: root.account
        onStarted: root.clearError()
        onFinished: function(reply) { sensitivityModel.setAvailableLabelsJsonData(reply); }
        onFinishedWithError: function(errorCode, errorMessage) { root.displayError(errorMessage); }
    }

    GetAvailableGovernanceLabels {
        id: retentionJob
        account: root.account
        onStarted: root.clearError()
        onFinished: function(reply) { retentionModel.setAvailableLabelsJsonData(reply); }
        onFinishedWithError: function(errorCode, errorMessage) { root.displayError(errorMessage); }
    }

    GetAvailableGovernanceLabels {
        id: legalHoldJob
        account: root.account
        onStarted: root.clearError()
        onFinished: function(reply) { legalHoldModel.setAvailableLabelsJsonData(reply); }
        onFinishedWithError: function(errorCode, errorMessage) { root.displayError(errorMessage); }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        enabled: !root.anyBusy

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Assign labels to the file to manage its sensitivity, retention, and legal hold policies.")
            color: Style.wizardSecondaryText
            wrapMode: Text.WordWrap
        }

        EnforcedPlainTextLabel {
            objectName: "governanceLabelsError"
            Layout.fillWidth: true
            visible: root.lastError !== ""
            text: root.lastError
            color: Style.wizardErrorText
            wrapMode: Text.WordWrap
        }

        Repeater {
            model: [
                { heading: qsTr("Sensitivity labels"), accessibleName: qsTr("Select sensitivity label"), labels: sensitivityModel },
                { heading: qsTr("Retention labels"), accessibleName: qsTr("Select retention label"), labels: retentionModel },
                { heading: qsTr("Legal hold labels"), accessibleName: qsTr("Select legal hold label"), labels: legalHoldModel }
            ]

            delegate: ColumnLayout {
                required property var modelData

                Layout.fillWidth: true
                spacing: 6

                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    text: modelData.heading
                    color: Style.wizardPrimaryText
                    font.bold: true
                    elide: Text.ElideRight
                }

                WizardComboBox {
                    id: labelsBox
                    objectName: "governanceLabelsComboBox"

                    // bumped whenever the selection may have changed
                    property int revision: 0

                    Layout.fillWidth: true
                    model: modelData.labels
                    textRole: "name"
                    valueRole: "id"
                    displayText: revision >= 0 ? root.selectedNames(modelData.labels) : ""
                    enabled: !modelData.labels.isEmpty
                    Accessible.name: modelData.accessibleName
                    onActivated: function(index) { modelData.labels.toggleLabel(index); }

                    Connections {
                        target: modelData.labels
                        function onModelReset() { labelsBox.revision++; }
                        function onDataChanged() { labelsBox.revision++; }
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        DialogButtonBox {
            Layout.fillWidth: true
            padding: 0
            spacing: 8
            alignment: Qt.AlignRight
            enabled: !root.anyBusy && root.anyPendingChanges
            background: null

            WizardButton {
                objectName: "governanceLabelsReset"
                text: qsTr("Reset")
                DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
                onClicked: root.models.forEach(function(model) { model.reset(); })
            }

            WizardButton {
                objectName: "governanceLabelsApply"
                primary: true
                text: qsTr("Apply")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: root.models.forEach(function(model) { model.apply(); })
            }
        }
    }
}
