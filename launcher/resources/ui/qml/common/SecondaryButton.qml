// The dialogs' other action: white with a light border.
import QtQuick

CommonRadiusTextButton {
    radius: 18
    borderWidth: 1
    textColor: "#FF8A8EA2"
    backColor: "#FFFFFFFF"
    backColorHover: "#FFFCFDFD"
    backColorPressed: "#FFFAFAFC"
    borderColor: "#40B8BDD0"
}
