pragma Singleton

import QtQuick

import com.holvane.desktopclient 1.0

// Sizes, spacings and colours shared by the program's QML windows. The wizard palette follows the
// desktop's light or dark appearance.
QtObject {
    id: style

    readonly property bool darkMode: Theme.darkMode

    // The desktop's user-interface font, as sizes are derived from it.
    readonly property FontMetrics fontMetrics: FontMetrics {}
    readonly property int baseFontPixelSize: Qt.application.font.pixelSize > 0
        ? Qt.application.font.pixelSize
        : Math.round(Qt.application.font.pointSize * 4 / 3)

    // --- sizes ---
    readonly property int trayHorizontalMargin: 10
    readonly property int standardSpacing: trayHorizontalMargin
    readonly property int smallSpacing: 5
    readonly property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8
    readonly property int normalBorderWidth: 1
    readonly property int veryRoundedButtonRadius: 100
    readonly property int mediumRoundedButtonRadius: 8
    readonly property int slightlyRoundedButtonRadius: 5
    readonly property int progressBarRadius: 4
    readonly property int trayWindowRadius: 10
    // The tray header is 50 pixels for a 16-pixel line and grows with the font.
    readonly property int trayWindowHeaderHeight: Math.round(50 * Math.max(1, fontMetrics.height / 16))
    readonly property int trayListItemIconSize: trayWindowHeaderHeight - 16
    readonly property int activityListButtonWidth: 42
    readonly property int activityListButtonHeight: 32
    readonly property int activityListButtonIconSize: 18
    readonly property int murmelReplyTextFieldPreferredHeight: 34
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000
    readonly property int filesActionsWidth: 380
    readonly property int filesActionsHeight: 350
    readonly property int defaultWidthGovernanceLabelsDialog: 400
    readonly property int defaultHeightGovernanceLabelsDialog: 300
    readonly property int accountWizardWindowWidth: 600
    readonly property int accountWizardCompactHeight: 420
    readonly property int accountWizardSyncOptionsHeight: 520
    readonly property int wizardWindowMargin: 24
    readonly property int wizardDialogMaximumWidth: 420
    readonly property int wizardFooterButtonHeight: 36
    readonly property int wizardFooterSpacing: 8
    readonly property int wizardSectionSpacing: 12
    readonly property int wizardDialogRadius: 12
    readonly property int wizardBodyFontPixelSize: baseFontPixelSize + 2

    // --- colours ---
    readonly property color hvBlue: Theme.wizardHeaderBackgroundColor
    readonly property color accentColor: UserModel.currentUser && UserModel.currentUser.accentColor.valid
        ? UserModel.currentUser.accentColor
        : hvBlue

    // The wizard palette, light and dark.
    readonly property color wizardWindowBackground: darkMode ? "#202124" : "#ffffff"
    readonly property color wizardPrimaryText: darkMode ? "#f1f3f4" : "#111111"
    readonly property color wizardSecondaryText: darkMode ? Qt.rgba(1, 1, 1, 0.68) : Qt.rgba(0, 0, 0, 0.62)
    readonly property color wizardPlaceholderText: darkMode ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color wizardDisabledText: "#8a949c"
    readonly property color wizardFieldBackground: darkMode ? "#292a2d" : "#ffffff"
    readonly property color wizardFieldBorder: darkMode ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(0, 0, 0, 0.24)
    readonly property color wizardRowBackground: darkMode ? "#292d30" : "#f5f8fa"
    readonly property color wizardRowBorder: darkMode ? "#3c454c" : "#e1e8ee"
    readonly property color wizardRowDisabledBackground: darkMode ? "#252729" : "#fafafa"
    readonly property color wizardRowDisabledBorder: darkMode ? "#343a3f" : "#edf1f4"
    readonly property color wizardSelectedBackground: darkMode ? "#263b4a" : "#eef5fb"
    readonly property color wizardSelectedBorder: darkMode ? "#365b73" : "#d8e7f1"
    readonly property color wizardRadioAccent: darkMode ? "#4da3d4" : "#0076b5"
    readonly property color wizardRadioDisabled: darkMode ? "#65727a" : "#b7c0c7"
    readonly property color wizardSecondaryButtonBackground: darkMode ? "#303b43" : "#e7eef4"
    readonly property color wizardSecondaryButtonPressed: darkMode ? "#394852" : "#dce8f0"
    readonly property color wizardSecondaryButtonBorder: darkMode ? "#4a5963" : "#d5e0e7"
    readonly property color wizardDisabledButtonBackground: darkMode ? "#292f33" : "#eef3f7"
    readonly property color wizardDisabledButtonBorder: darkMode ? "#39434a" : "#dde7ee"
    readonly property color wizardPrimaryButtonBackground: "#2b659a"
    readonly property color wizardPrimaryButtonPressed: "#245783"
    readonly property color wizardWarningBorder: darkMode ? "#d99832" : "#b36b00"
    readonly property color wizardWarningText: darkMode ? "#f2b84b" : "#8a5200"
    readonly property color wizardErrorBorder: darkMode ? "#e06c75" : "#d84b4b"
    readonly property color wizardErrorText: darkMode ? "#ff7b86" : "#b00020"
    readonly property color wizardAvatarPlaceholder: darkMode ? "#3b464d" : "#dfe8ee"
    readonly property color wizardSelectedText: "#ffffff"
}
