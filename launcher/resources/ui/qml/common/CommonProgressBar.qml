// A slim rounded progress bar whose fill glides to each new value.
import QtQuick
import QtQuick.Templates as T

T.ProgressBar {
    id: control

    implicitWidth: 200
    implicitHeight: 10

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 10
        radius: height / 2
        color: "#73B8BDD0"
    }

    contentItem: Item {
        Rectangle {
            id: groove
            anchors.fill: parent
            anchors.margins: 1
            radius: height / 2
            color: "#33B8BDD0"

            Rectangle {
                width: control.visualPosition * groove.width
                height: groove.height
                radius: height / 2
                color: "#DA9094"
                Behavior on width {
                    NumberAnimation { duration: 200 }
                }
            }
        }
    }
}
