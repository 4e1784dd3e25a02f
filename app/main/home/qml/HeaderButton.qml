import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The look shared by the "Пинг" and "Обновить" buttons: a pill with a progress circle while busy,
// otherwise an icon, and a label. Tactile themes paint the material's pill (`surfaceRole` 4 pill or
// 5 bluePill, of `surfaceRadius`); classic themes a tile-coloured pill, with the icon in a small
// glowing circle when `glowIcon`. Taps reach `pressed` only when `active`.
Item {
    id: button
    required property ThemeController theme
    property string icon
    property string label
    property bool busy: false
    property bool active: true
    property int surfaceRole: 4
    property real surfaceRadius: 22
    property bool glowIcon: false
    signal pressed()

    opacity: active || busy ? 1 : 0.55

    TactileSurface {
        visible: button.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 16
        material: Math.max(0, button.theme.material)
        role: button.surfaceRole
        radius: button.surfaceRadius
    }
    Rectangle {
        visible: !button.theme.tactile
        anchors.fill: parent
        radius: height / 2
        color: button.theme.tile
        border.color: button.theme.border
    }
    Row {
        anchors.centerIn: parent
        spacing: 6
        Item {
            width: 18; height: 18
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                visible: button.glowIcon && !button.theme.tactile && !button.busy
                anchors.centerIn: parent
                width: 30; height: 30; radius: 15
                color: Qt.rgba(button.theme.accent.r, button.theme.accent.g, button.theme.accent.b, 0.08)
            }
            Rectangle {
                visible: button.glowIcon && !button.theme.tactile && !button.busy
                anchors.centerIn: parent
                width: 24; height: 24; radius: 12
                color: Qt.rgba(button.theme.accent.r, button.theme.accent.g, button.theme.accent.b, 0.16)
                border.width: 1
                border.color: Qt.rgba(button.theme.accent.r, button.theme.accent.g, button.theme.accent.b, 0.45)
            }
            CircularProgress {
                visible: button.busy
                anchors.fill: parent
                strokeWidth: 2
                color: button.theme.accent
                RotationAnimation on rotation { running: button.busy; from: 0; to: 360; duration: 1200; loops: Animation.Infinite }
            }
            Text {
                visible: !button.busy
                anchors.centerIn: parent
                text: button.icon
                textFormat: Text.PlainText
                font.family: "Material Icons"
                font.pixelSize: 17
                color: button.theme.accent
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            textFormat: Text.PlainText
            color: button.theme.text
            font.family: "Roboto"
            font.pixelSize: 13
            font.weight: Font.Bold
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (button.active && !button.busy) button.pressed()
    }
}
