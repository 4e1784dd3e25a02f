import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// One chip of the theme chooser: swatch, label and a check mark when selected.
Item {
    id: chip
    required property ThemeController controller
    required property int theme
    property bool selected: false
    signal tapped()

    // The fill moves between tile and selected tile in 200 ms.
    property real fill: selected ? 1 : 0
    Behavior on fill { NumberAnimation { duration: 200 } }

    objectName: "accentThemeChip-" + theme
    implicitWidth: content.implicitWidth + 24
    implicitHeight: 40

    SurfaceBox {
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 20
        kind: SurfaceBox.ThemeChip
        accentTheme: chip.controller.accentTheme
        dark: chip.controller.dark
        selected: chip.selected
        fillSelection: chip.fill
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        ThemeSwatch { theme: chip.theme; width: 22; height: 22; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.controller.themeLabels[chip.theme]
            textFormat: Text.PlainText
            color: chip.controller.text
            font.family: "Roboto"
            font.pixelSize: 13
            font.weight: 900
        }
        Text {
            visible: chip.selected
            anchors.verticalCenter: parent.verticalCenter
            text: "\ue5ca"
            textFormat: Text.PlainText
            color: chip.controller.accent
            font.family: "Material Icons"
            font.pixelSize: 18
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: chip.tapped()
    }
}
