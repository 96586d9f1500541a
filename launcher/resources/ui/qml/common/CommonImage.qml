// An image from the resources, a local file or (through CppUtils.download) a
// remote source; optionally cropped to a centred circle.
import QtQuick
import Qt5Compat.GraphicalEffects

Image {
    id: image

    property string cacheSource: ""
    property bool imageCrop: false
    property bool rounded: false
    property bool adapt: true

    asynchronous: true
    cache: true
    smooth: true
    mipmap: true

    function load() {
        if (cacheSource === "") {
            source = ""
            return
        }
        if (cacheSource.indexOf("qrc:") !== -1 || cacheSource.indexOf("file:///") !== -1) {
            source = cacheSource
            return
        }
        let url = cacheSource
        if (imageCrop && url.indexOf("?") !== -1)
            url = url.substring(0, url.indexOf("?"))
        const requested = cacheSource
        CppUtils.download(url, function (result) {
            if (result.id === image.cacheSource)
                image.source = result.file
            else
                console.log("id not match, id:", result.id, requested)
        }, requested)
    }

    onCacheSourceChanged: load()
    Component.onCompleted: load()
    onStatusChanged: {
        if (status === Image.Error)
            console.log("image load failed:", source)
    }

    layer.enabled: rounded
    layer.effect: OpacityMask {
        maskSource: Item {
            width: image.width
            height: image.height
            Rectangle {
                readonly property real side: Math.min(image.width, image.height)
                anchors.centerIn: parent
                width: side
                height: side
                radius: side / 2
                antialiasing: true
                // Without adapt the circle follows the item's shape.
                transform: Scale {
                    origin.x: image.width / 2
                    origin.y: image.height / 2
                    xScale: image.adapt ? 1 : image.width / Math.max(1, Math.min(image.width, image.height))
                    yScale: image.adapt ? 1 : image.height / Math.max(1, Math.min(image.width, image.height))
                }
            }
        }
    }
}
