import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// The 40 × 40 settings button: glass with a border in classic themes, the material's surface in
// tactile ones.
Item {
    id: root
    required property ThemeController theme
    signal tap()
    objectName: "settings-button"
    width: 40
    height: 40

    Rectangle {
        anchors.fill: parent
        radius: 16
        visible: !root.theme.tactile
        color: root.theme.glass
        border.width: 1
        border.color: root.theme.border
    }
    TactileSurface {
        visible: root.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 16
        material: Math.max(root.theme.material, 0)
        radius: 16
    }
    Text {
        anchors.centerIn: parent
        text: "\ue8b8"
        textFormat: Text.PlainText
        color: root.theme.text
        font.family: "Material Icons"
        font.pixelSize: 20
    }
    MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: root.tap() }
    PlainToolTip {
        visible: area.containsMouse
        text: "Настройки"
    }
    Accessible.role: Accessible.Button
    Accessible.name: "Настройки"
}
