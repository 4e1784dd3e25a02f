import QtQuick
import Ostrevane.Ui 1.0

// The primary button: the theme's button gradient, a white icon (an 18-unit progress ring while
// `busy`) and a white label.
Item {
    id: root
    required property ThemeController theme
    property string icon
    property string label
    property bool busy: false
    signal tapped()
    implicitHeight: 52
    opacity: enabled || busy ? 1 : 0.6

    Rectangle {
        anchors.fill: parent
        radius: 18
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.theme.buttonGradient[0] }
            GradientStop { position: 0.5; color: root.theme.buttonGradient[1] }
            GradientStop { position: 1; color: root.theme.buttonGradient[2] }
        }
        opacity: area.pressed ? 0.85 : 1
    }
    Row {
        anchors.centerIn: parent
        spacing: 8
        ProgressRing {
            visible: root.busy
            anchors.verticalCenter: parent.verticalCenter
            width: 18; height: 18
            stroke: 2
            color: "white"
        }
        Text {
            visible: !root.busy
            anchors.verticalCenter: parent.verticalCenter
            text: root.icon
            textFormat: Text.PlainText
            color: "white"
            font.family: "Material Icons"
            font.pixelSize: 18
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            color: "white"
            font.family: "Roboto"
            font.pixelSize: 15
            font.weight: 800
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
