import QtQuick
import Ostrevane.Ui 1.0

// The card's action: 100 wide, at least 44 high, accent-to-secondary gradient, white icon and label.
Item {
    id: root
    required property ThemeController theme
    property string label
    property string icon
    signal tapped()
    objectName: "update-action"
    implicitWidth: 100
    implicitHeight: 44

    Rectangle {
        anchors.fill: parent
        radius: 15
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.theme.accent }
            GradientStop { position: 1; color: root.theme.secondary }
        }
    }
    Row {
        anchors.centerIn: parent
        spacing: 5
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.icon
            textFormat: Text.PlainText
            color: "white"
            font.family: "Material Icons"
            font.pixelSize: 16
        }
        Text {
            objectName: "update-action-label"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - 16 - 5 - 12)
            text: root.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.family: "Roboto"
            font.pointSize: 11.5 * root.theme.pointsPerPixel
            font.weight: 900
        }
    }
    MouseArea { anchors.fill: parent; onClicked: root.tapped() }
    Accessible.role: Accessible.Button
    Accessible.name: label
}
