import QtQuick

import com.holvane.desktopclient 1.0
import "../activity/qml"

// The "Activity" tab of the file-details window: the server activities of one file, without
// action buttons.
ActivityList {
    id: root

    property alias localPath: activityListModel.localPath
    property alias accountState: activityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: activityListModel
    }
}
