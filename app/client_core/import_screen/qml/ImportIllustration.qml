import QtQuick
import Ostrevane.Ui 1.0

// The import illustration: 16 : 15, covering its box with the picture's focus 40 % of the way from
// the centre to the top. Hidden from accessibility.
Item {
    id: root
    required property AppRoot app
    objectName: "windows-import-illustration"
    implicitHeight: width * 15 / 16
    Accessible.ignored: true

    readonly property size natural: app.assetSize("images/font1.png")
    // Cover: the part of the picture with the box's aspect, shifted from the centre upwards.
    readonly property real scaleToCover: natural.width > 0 ? Math.max(width / natural.width, height / natural.height) : 1
    readonly property real cropWidth: width / scaleToCover
    readonly property real cropHeight: height / scaleToCover

    Image {
        anchors.fill: parent
        source: root.app.asset("images/font1.png")
        smooth: true
        sourceClipRect: root.natural.width > 0
            ? Qt.rect((root.natural.width - root.cropWidth) / 2, (root.natural.height - root.cropHeight) * 0.3,
                      root.cropWidth, root.cropHeight)
            : Qt.rect(0, 0, 0, 0)
    }
}
