// A button drawn from images, one per state; text colours per state as well.
import QtQuick
import QtQuick.Templates as T

T.Button {
    id: control

    property string backImage: ""
    property string backImageHover: ""
    property string backImagePressed: ""
    property string backImageDisabled: backImage
    property string backImageChecked: backImage
    property string backImageCheckedHover: ""
    property string backImageCheckedPressed: ""

    property color textColor: "#FF61667A"
    property color textColorHover: textColor
    property color textColorPressed: textColorHover
    property color textColorDisabled: textColorPressed
    property color textColorChecked: textColor
    property color textColorCheckedHover: textColorChecked
    property color textColorCheckedPressed: textColorCheckedHover

    readonly property bool showsHover: hovered && !pressed

    function pick(normal, hover, pressedImage) {
        if (pressed && pressedImage !== "")
            return pressedImage
        if (showsHover && hover !== "")
            return hover
        return normal
    }

    hoverEnabled: true
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight)

    background: CommonImage {
        cacheSource: !control.enabled ? control.backImageDisabled
                     : (control.checkable && control.checked)
                       ? control.pick(control.backImageChecked, control.backImageCheckedHover, control.backImageCheckedPressed)
                       : control.pick(control.backImage, control.backImageHover, control.backImagePressed)
    }

    contentItem: Text {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: !control.enabled ? control.textColorDisabled
               : (control.checkable && control.checked)
                 ? (control.pressed ? control.textColorCheckedPressed : control.showsHover ? control.textColorCheckedHover : control.textColorChecked)
                 : (control.pressed ? control.textColorPressed : control.showsHover ? control.textColorHover : control.textColor)
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
