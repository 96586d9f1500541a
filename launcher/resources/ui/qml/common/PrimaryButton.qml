// The dialogs' main action: warm gold, no border.
import QtQuick

CommonRadiusTextButton {
    radius: 18
    borderWidth: 0
    textColor: "#574040"
    backColor: "#F4D3A1"
    backColorHover: "#FBDEB2"
    backColorPressed: "#F0C481"
    backColorDisabled: "#80F4D3A1"
}
