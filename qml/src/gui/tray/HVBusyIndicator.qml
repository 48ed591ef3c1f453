import QtQuick
import QtQuick.Controls

// A busy indicator: the "change" arrows in the given colour, turning once every three seconds
// while running.
BusyIndicator {
    id: root

    property color color: palette.windowText

    contentItem: Image {
        id: busyImage

        source: "image://svgimage-custom-color/change.svg/" + root.color
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        visible: root.running

        RotationAnimator {
            target: busyImage
            running: root.running
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
        }
    }
}
