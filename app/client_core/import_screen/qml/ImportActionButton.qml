import QtQuick
import Ostrevane.Ui 1.0

// An outlined import button: an icon, a label and an optional small line under it.
Item {
    id: root
    required property ThemeController theme
    property string icon
    property string label
    property string detail
    signal tapped()
    implicitHeight: detail.length > 0 ? 60 : 50
    opacity: enabled ? 1 : 0.55

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: area.pressed ? root.theme.selectedTile : root.theme.tile
        border.width: 1
        border.color: root.theme.border
    }
    Row {
        anchors.centerIn: parent
        spacing: 10
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.icon
            textFormat: Text.PlainText
            color: root.theme.accent
            font.family: "Material Icons"
            font.pixelSize: 20
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: root.label
                textFormat: Text.PlainText
                color: root.theme.text
                font.family: "Roboto"
                font.pixelSize: 14
                font.weight: 700
            }
            Text {
                visible: root.detail.length > 0
                text: root.detail
                textFormat: Text.PlainText
                color: root.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 11
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.tapped()
    }
    Accessible.role: Accessible.Button
    Accessible.name: label
}
