import QtQuick
import QtQuick.Controls

// A label that only ever shows plain text: text from a server must not be read as markup.
Label {
    textFormat: Text.PlainText

    onTextFormatChanged: {
        if (textFormat !== Text.PlainText) {
            console.log("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }
}
