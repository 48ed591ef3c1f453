import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.holvane.desktopclient 1.0

// The emoji picker of the user-status window: a strip of categories above a grid of emoji,
// with a search field that searches the eight built-in lists.
ColumnLayout {
    id: picker

    // Emitted with the emoji's text when the user picks one.
    signal chosen(string emoji)

    property alias searchText: searchField.text
    // Whether the search field is offered.
    property bool showSearch: true
    // How many rows of emoji the grid asks room for (0: its default height).
    property int rows: 0
    readonly property alias emojiModel: emojiModel
    readonly property alias emojiView: emojiView
    readonly property alias headerView: headerLayout

    // The emoji of the built-in lists, walked in category order, whose shortname contains the
    // search text in any letter case or whose text contains it as typed.
    function search(text) {
        const needle = text.toLowerCase();
        const lists = [emojiModel.people, emojiModel.nature, emojiModel.food, emojiModel.activity,
                       emojiModel.travel, emojiModel.objects, emojiModel.symbols, emojiModel.flags];
        const found = [];
        for (const list of lists) {
            for (const emoji of list) {
                if (emoji.shortname.toLowerCase().includes(needle) || emoji.unicode.includes(text)) {
                    found.push(emoji);
                }
            }
        }
        return found;
    }

    spacing: 0

    EmojiModel {
        id: emojiModel
    }

    TextField {
        id: searchField
        objectName: "emojiSearchField"
        Layout.fillWidth: true
        Layout.margins: 4
        visible: picker.showSearch
        placeholderText: qsTr("Search emoji")
    }

    ListView {
        id: headerLayout
        objectName: "emojiCategoryView"
        Layout.fillWidth: true
        implicitWidth: contentItem.childrenRect.width
        implicitHeight: contentItem.childrenRect.height
        visible: searchField.text === ""
        orientation: ListView.Horizontal
        clip: true
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            width: 34
            height: 34
            contentItem: Text {
                text: emoji
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: emojiModel.setCategory(label)
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: searchField.palette.mid
    }

    GridView {
        id: emojiView
        objectName: "emojiGridView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: picker.rows > 0 ? picker.rows * cellHeight : 240
        cellWidth: 34
        cellHeight: 34
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: searchField.text === "" ? emojiModel.model : picker.search(searchField.text)

        delegate: ItemDelegate {
            width: emojiView.cellWidth
            height: emojiView.cellHeight
            contentItem: Text {
                text: modelData.unicode
                font.pixelSize: 20
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            ToolTip.visible: hovered
            ToolTip.text: modelData.shortname
            onClicked: {
                picker.chosen(modelData.unicode);
                emojiModel.emojiUsed(modelData);
            }
        }

        ScrollBar.vertical: ScrollBar {}

        Label {
            objectName: "emojiPlaceholder"
            anchors.centerIn: parent
            visible: emojiView.count === 0
            text: searchField.text === "" ? qsTr("No recent emojis") : qsTr("No emojis found")
        }
    }
}
