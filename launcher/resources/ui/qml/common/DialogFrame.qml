// Base of the overlay's dialogs: the card, its fade-and-scale entrance, and
// the reverse animation that runs before a closing button acts.
import QtQuick

Rectangle {
    id: frame

    signal closeDialog()
    // Runs when the closing animation has finished.
    signal closed()

    function close() {
        if (!closeAnimation.running)
            closeAnimation.start()
    }

    width: 400
    radius: 8
    color: "#FFF6F6FB"
    opacity: 0
    scale: 0.8
    Component.onCompleted: openAnimation.start()

    ParallelAnimation {
        id: openAnimation
        NumberAnimation { target: frame; property: "opacity"; from: 0; to: 1; duration: 100 }
        NumberAnimation { target: frame; property: "scale"; from: 0.8; to: 1; duration: 100 }
    }

    ParallelAnimation {
        id: closeAnimation
        NumberAnimation { target: frame; property: "opacity"; from: 1; to: 0; duration: 100 }
        NumberAnimation { target: frame; property: "scale"; from: 1; to: 0.8; duration: 100 }
        onFinished: frame.closed()
    }
}
