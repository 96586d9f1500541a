// The forced-update prompt: what is new, and Update Now or Exit.
import QtQuick
import QtQuick.Controls.Basic
import "../common" as QMLCom

QMLCom.DialogFrame {
    id: dialog

    height: 152 + notesScroll.height
    border.width: 1
    border.color: "#40B8BDD0"

    onClosed: {
        const utils = CppUtils
        dialog.closeDialog()
        utils.sigQuit()
    }

    QMLCom.DialogHeader {
        id: header
        icon: "qrc:/img/image/dialog_icon.png"
        title: qsTranslate("ui", "New Version Available")
    }

    Text {
        id: versionLine
        anchors.left: header.left
        anchors.leftMargin: 28
        anchors.top: header.bottom
        anchors.topMargin: 4
        height: 20
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 12
        color: "#8A8EA2"
        text: qsTranslate("ui", "Current Version") + " " + updateObject.currentVersion
    }

    QMLCom.CommonButton {
        objectName: "closeButton"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.top: parent.top
        anchors.topMargin: 10
        width: 20
        height: 20
        backImage: "qrc:/img/image/setting_close.png"
        backImageHover: "qrc:/img/image/setting_close_hover.png"
        onClicked: dialog.close()
    }

    Rectangle {
        id: notes
        x: 24
        anchors.top: versionLine.bottom
        anchors.topMargin: 12
        width: 352
        height: notesScroll.height + 6
        radius: 8
        color: "#73FFFFFF"
        border.width: 1
        border.color: "#26B8BDD0"

        Flickable {
            id: notesScroll
            y: 6
            width: 352
            height: Math.min(Math.max(notesText.height + 30, 150), 320)
            clip: true
            contentWidth: width
            contentHeight: notesColumn.height
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                policy: notesScroll.contentHeight > notesScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                topPadding: 6
                bottomPadding: 12
                rightPadding: 4
                background: null
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: "#FFB8BDD0"
                }
            }

            Column {
                id: notesColumn
                width: notesScroll.width
                leftPadding: 12
                topPadding: 6
                rightPadding: 12
                bottomPadding: 12
                spacing: 12

                Text {
                    id: notesText
                    width: notesColumn.width - notesColumn.leftPadding - notesColumn.rightPadding
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeight: 1.3
                    color: "#FF61667A"
                    text: updateObject.updateContent
                }
            }
        }
    }

    QMLCom.PrimaryButton {
        id: updateButton
        objectName: "updateNowButton"
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        text: qsTranslate("ui", "Update Now")
        // Replaced by the progress dialog at once, without the closing animation.
        onClicked: updateObject.beginToUpdate()
    }

    QMLCom.SecondaryButton {
        objectName: "exitButton"
        anchors.right: updateButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: updateButton.verticalCenter
        text: qsTranslate("ui", "Exit")
        onClicked: dialog.close()
    }
}
