import QtQuick

import com.holvane.desktopclient 1.0

// A date field: the text is the backend's date in the user's short date format, typing moves the
// backend's date along, and the submit button stays off while the text is no date within the bounds.
HVInputTextField {
    id: root

    signal userAcceptedDate

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs

    // Sets the text back to the backend's date, e.g. when the server confirmed the date it had.
    function updateText() {
        text = backend.dateString;
    }

    validInput: backend.validDate
    inputMethodHints: Qt.ImhDate

    // The text follows the backend by updateText(), not by a binding, so that a date the backend
    // writes differently ("01/5" read as "1/5") does not replace what is being typed.
    Component.onCompleted: updateText()
    onTextChanged: backend.dateString = text
    // Return accepts only what the submit button would: a date within the bounds.
    onAccepted: {
        backend.dateString = text;
        if (root.validInput)
            root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend
        // While the user types the text stays as typed.
        onDateStringChanged: if (!root.activeFocus) root.updateText()
    }
}
