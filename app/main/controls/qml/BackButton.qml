import QtQuick
import Ostrevane.Ui 1.0

// A 40 × 40 back button: a back arrow in a box of the theme's glass with a one-unit border.
Item {
    id: root
    required property ThemeController theme
    signal tapped()
    objectName: "back-button"
    width: 40
    height: 40

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: root.theme.glass
        border.width: 1
        border.color: root.theme.border
    }
    Text {
        anchors.centerIn: parent
        text: "\ue5c4"
        textFormat: Text.PlainText
        color: root.theme.text
        font.family: "Material Icons"
        font.pixelSize: 21
    }
    MouseArea { anchors.fill: parent; onClicked: root.tapped() }
    Accessible.role: Accessible.Button
    Accessible.name: "Назад"
}
