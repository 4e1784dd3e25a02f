import QtQuick
import Ostrevane.Ui 1.0

// The "best" mark beside the recommended location's title.
Rectangle {
    id: badge
    required property ThemeController theme
    height: 18
    width: label.implicitWidth + 12
    radius: 9
    color: theme.accentSoft
    Text {
        id: label
        anchors.centerIn: parent
        text: "лучше"
        textFormat: Text.PlainText
        color: badge.theme.accent
        font.family: "Roboto"
        font.pixelSize: 11
        font.weight: Font.Bold
    }
}
