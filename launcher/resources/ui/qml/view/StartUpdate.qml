// The update progress dialog: download, check and unpack, then OK to restart
// into the new version, or Retry and Exit after a failure.
import QtQuick
import com.ui 1.0
import "../common" as QMLCom

QMLCom.DialogFrame {
    id: dialog

    // What the closing animation leads to; "" decides by the step.
    property string closeAction: ""

    height: page.item ? page.item.height : 146
    color: "transparent"

    onClosed: {
        const utils = CppUtils
        const update = updateObject
        const step = update.updateStep
        if (closeAction === "retry") {
            dialog.closeDialog()
            update.beginToUpdate()
        } else if (step === UpdateStep.Type.Retry) {
            dialog.closeDialog()
            utils.sigQuit()
        } else if (step === UpdateStep.Type.Finish) {
            dialog.closeDialog()
            update.beginToRestart()
        }
    }

    Loader {
        id: page
        width: parent.width
        sourceComponent: {
            switch (updateObject.updateStep) {
            case UpdateStep.Type.Downloading:
                return updatingPage
            case UpdateStep.Type.Verifying:
                return verifyPage
            case UpdateStep.Type.Retry:
                return retryPage
            default:
                return finalPage
            }
        }
    }

    component Page: Rectangle {
        property alias title: header.title
        width: 400
        radius: 8
        color: "#FFF6F6FB"

        QMLCom.DialogHeader {
            id: header
            icon: "qrc:/img/image/update_setting_sel.png"
        }
    }

    component Description: Text {
        x: 24
        y: 60
        height: 20
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        color: "#FF61667A"
    }

    component SmallText: Text {
        font.pixelSize: 12
        color: "#FF8A8EA2"
    }

    component Message: Text {
        x: 24
        y: 60
        width: 352
        font.pixelSize: 14
        color: "#FF61667A"
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
        wrapMode: Text.Wrap
        text: updateObject.contentMsgText
    }

    Component {
        id: updatingPage
        Page {
            objectName: "updatingPage"
            height: 146
            title: qsTranslate("ui", "Software Update")

            Description {
                id: description
                text: qsTranslate("ui", "Updating")
            }
            SmallText {
                anchors.right: bar.right
                anchors.verticalCenter: description.verticalCenter
                font.family: "Roboto"
                text: updateObject.progressText
            }
            QMLCom.CommonProgressBar {
                id: bar
                x: 24
                y: 92
                width: parent.width - 48
                height: 10
                value: updateObject.progressValue
            }
            SmallText {
                id: speed
                x: 24
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                height: 18
                verticalAlignment: Text.AlignVCenter
                text: updateObject.speedText
            }
            SmallText {
                anchors.right: bar.right
                anchors.verticalCenter: speed.verticalCenter
                font.family: "Roboto"
                text: updateObject.downloadBytesText
            }
        }
    }

    Component {
        id: verifyPage
        Page {
            objectName: "verifyPage"
            height: 130
            title: updateObject.checkResourcesStatusText

            Description {
                id: description
                text: qsTranslate("ui", "Checking Resources Prompt")
            }
            SmallText {
                anchors.right: bar.right
                anchors.verticalCenter: description.verticalCenter
                font.family: "Roboto"
                text: updateObject.progressText
            }
            QMLCom.CommonProgressBar {
                id: bar
                x: 24
                y: 92
                width: parent.width - 48
                height: 10
                value: updateObject.progressValue
            }
        }
    }

    Component {
        id: finalPage
        Page {
            objectName: "finalPage"
            height: message.height + 44 + 16 + 88
            title: qsTranslate("ui", "Software Update")

            Message {
                id: message
            }
            QMLCom.PrimaryButton {
                objectName: "okButton"
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                text: qsTranslate("ui", "OK")
                onClicked: dialog.close()
            }
        }
    }

    Component {
        id: retryPage
        Page {
            objectName: "retryPage"
            height: message.height + 44 + 16 + 88
            title: qsTranslate("ui", "Software Update")

            Message {
                id: message
            }
            QMLCom.PrimaryButton {
                id: retryButton
                objectName: "retryButton"
                radius: 6
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                text: qsTranslate("ui", "Retry")
                onClicked: {
                    dialog.closeAction = "retry"
                    dialog.close()
                }
            }
            QMLCom.SecondaryButton {
                objectName: "exitButton"
                radius: 6
                anchors.right: retryButton.left
                anchors.rightMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                text: qsTranslate("ui", "Exit")
                onClicked: dialog.close()
            }
        }
    }
}
