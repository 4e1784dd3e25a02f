import QtQuick
import Ostrevane.Ui 1.0

// A 42 × 42 icon tile; `icon` is a Material Icons glyph.
Item {
    id: root
    required property ThemeController theme
    property string icon
    implicitWidth: 42
    implicitHeight: 42

    SurfaceBox {
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 20
        kind: SurfaceBox.SoftIcon
        accentTheme: root.theme.accentTheme
        dark: root.theme.dark
    }
    Text {
        anchors.centerIn: parent
        text: root.icon
        textFormat: Text.PlainText
        color: root.theme.text
        font.family: "Material Icons"
        font.pixelSize: 19
    }
}
