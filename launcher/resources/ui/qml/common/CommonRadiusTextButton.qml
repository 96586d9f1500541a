// A text button on a rounded rectangle, with text, background and border
// colours per state (disabled before pressed before hovered), or a
// horizontal two-colour gradient.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: control

    property real radius: 0
    property real borderWidth: 1
    property var gradients: ["transparent", "transparent"]
    property string fontFamily: "思源黑体 CN Medium"
    property int fontPixelSize: 14

    property color textColor: "#FF61667A"
    property color textColorHover: textColor
    property color textColorPressed: textColorHover
    property color textColorDisabled: textColor
    property color textColorChecked: textColor
    property color textColorCheckedHover: textColorChecked
    property color textColorCheckedPressed: textColorCheckedHover
    property color textColorCheckedDisabled: textColorChecked

    property color backColor: "transparent"
    property color backColorHover: backColor
    property color backColorPressed: backColorHover
    property color backColorDisabled: backColor
    property color backColorChecked: backColor
    property color backColorCheckedHover: backColorChecked
    property color backColorCheckedPressed: backColorCheckedHover
    property color backColorCheckedDisabled: backColorChecked

    property color borderColor: "transparent"
    property color borderColorHover: borderColor
    property color borderColorPressed: borderColorHover
    property color borderColorDisabled: borderColor
    property color borderColorChecked: borderColor
    property color borderColorCheckedHover: borderColorChecked
    property color borderColorCheckedPressed: borderColorCheckedHover
    property color borderColorCheckedDisabled: borderColorChecked

    signal entered()
    signal exited()

    // 0 normal, 1 hovered, 2 pressed, 3 disabled
    readonly property int visualState: !enabled ? 3 : pressed ? 2 : hovered ? 1 : 0
    readonly property bool useGradient: !Qt.colorEqual(gradients[0], "transparent")
                                        || !Qt.colorEqual(gradients[1], "transparent")

    // Each list: normal, hover, pressed, disabled.
    function pickColor(plain, checkedColors) {
        return ((checkable && checked) ? checkedColors : plain)[visualState]
    }

    hoverEnabled: true
    onHoveredChanged: hovered ? entered() : exited()
    implicitHeight: 36
    leftPadding: 20
    rightPadding: 20
    implicitWidth: implicitContentWidth + leftPadding + rightPadding

    contentItem: Text {
        text: control.text
        font.family: control.fontFamily
        font.weight: Font.Medium
        font.pixelSize: control.fontPixelSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.pickColor([control.textColor, control.textColorHover, control.textColorPressed, control.textColorDisabled],
                                 [control.textColorChecked, control.textColorCheckedHover, control.textColorCheckedPressed, control.textColorCheckedDisabled])
    }

    background: Rectangle {
        radius: control.radius
        border.width: control.borderWidth
        border.color: control.pickColor([control.borderColor, control.borderColorHover, control.borderColorPressed, control.borderColorDisabled],
                                        [control.borderColorChecked, control.borderColorCheckedHover, control.borderColorCheckedPressed, control.borderColorCheckedDisabled])
        color: control.pickColor([control.backColor, control.backColorHover, control.backColorPressed, control.backColorDisabled],
                                 [control.backColorChecked, control.backColorCheckedHover, control.backColorCheckedPressed, control.backColorCheckedDisabled])

        Rectangle {
            anchors.fill: parent
            anchors.margins: parent.border.width
            radius: Math.max(0, parent.radius - parent.border.width)
            visible: control.useGradient
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: control.gradients[0] }
                GradientStop { position: 1; color: control.gradients[1] }
            }
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
