// A dialog's icon and title, at the place every dialog puts them.
import QtQuick

Item {
    id: header

    property alias icon: iconImage.cacheSource
    property alias title: titleText.text
    readonly property alias iconItem: iconImage

    x: 24
    y: 22
    width: parent.width - 48
    height: 20

    CommonImage {
        id: iconImage
        width: 20
        height: 20
    }

    Text {
        id: titleText
        anchors.left: iconImage.right
        anchors.leftMargin: 8
        anchors.verticalCenter: iconImage.verticalCenter
        font.pixelSize: 16
        font.family: "思源黑体 CN Bold"
        font.weight: Font.Bold
        color: "#FF61667A"
    }
}
