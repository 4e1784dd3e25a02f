import QtQuick
import Ostrevane.Ui 1.0

// A label in capitals over a value, at least 66 high: a bordered surface in the classic themes,
// the material's surface in the tactile ones.
Item {
    id: tile
    required property ThemeController theme
    property string label
    property string value
    implicitHeight: Math.max(66, texts.implicitHeight + 24)
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        visible: !tile.theme.tactile
        radius: 18
        color: tile.theme.surface
        border.width: 1
        border.color: tile.theme.border
    }
    TactileSurface {
        visible: tile.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 16
        material: Math.max(tile.theme.material, 0)
        role: 1
        radius: 18
    }
    Column {
        id: texts
        x: 14
        width: tile.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        Text {
            width: parent.width
            text: tile.label.toUpperCase()
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: tile.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 11
            font.weight: 900
        }
        Text {
            objectName: tile.objectName + "-value"
            width: parent.width
            text: tile.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: tile.theme.text
            font.family: "Roboto"
            font.pixelSize: 15
            font.weight: 900
        }
    }
}
