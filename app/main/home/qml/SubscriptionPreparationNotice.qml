import QtQuick
import Ostrevane.Ui 1.0

// The progress line while a subscription is activated or prepared by the service.
Rectangle {
    id: notice
    required property ThemeController theme
    property string text
    objectName: "subscription-preparation-status"
    implicitHeight: label.implicitHeight + 24
    radius: 16
    color: theme.tile
    border.color: theme.border
    CircularProgress {
        id: spinner
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 18; height: 18
        strokeWidth: 2
        color: notice.theme.accent
        RotationAnimation on rotation { running: true; from: 0; to: 360; duration: 1200; loops: Animation.Infinite }
    }
    Text {
        id: label
        x: spinner.x + spinner.width + 10
        width: parent.width - x - 14
        anchors.verticalCenter: parent.verticalCenter
        text: notice.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: notice.theme.text
        font.family: "Roboto"
        font.pixelSize: 13
    }
}
