// The overlay's root: a dimmed layer above the page that shows while a toast
// or a modal dialog is up, and takes every pointer event from the page then.
import QtQuick

Rectangle {
    id: root

    signal sigMaskVisible(bool isShow)

    property string toastText: ""

    color: "#40000000"
    visible: toastText !== "" || CppUtils.modalDialogSource !== ""
    onVisibleChanged: root.sigMaskVisible(visible)

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Loader {
        id: dialogLoader
        anchors.centerIn: parent
        source: CppUtils.modalDialogSource
    }

    Connections {
        target: dialogLoader.item
        ignoreUnknownSignals: true
        function onCloseDialog() {
            CppUtils.closeModalDialog()
        }
    }

    Rectangle {
        id: toast
        objectName: "toast"
        anchors.centerIn: parent
        width: toastLabel.width + 32
        height: toastLabel.height + 22
        radius: 8
        color: "#99000000"
        visible: root.toastText !== ""

        Text {
            id: toastLabel
            x: 16
            y: 11
            width: Math.min(implicitWidth, 300)
            text: root.toastText
            color: "#FFFFFF"
            font.pixelSize: 14
            lineHeightMode: Text.FixedHeight
            lineHeight: 22
            wrapMode: Text.Wrap
        }
    }

    Timer {
        id: toastTimer
        interval: 1000
        onTriggered: root.toastText = ""
    }

    Connections {
        target: CppUtils
        function onSigShowToast(text, interval) {
            root.toastText = text
            toastTimer.interval = interval
            toastTimer.restart()
        }
    }
}
