import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The look shared by the "Пинг" and "Обновить" buttons: a pill with a progress circle while busy,
// otherwise an icon, and a label. Taps reach `pressed` only when `active`.
Item {
    id: button
    required property ThemeController theme
    property string icon
    property string label
    property bool busy: false
    property bool active: true
    signal pressed()

    opacity: active || busy ? 1 : 0.55

    Rectangle {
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
