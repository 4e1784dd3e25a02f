import QtQuick
import Ostrevane.Ui 1.0

// A rule with "или" in its middle.
Item {
    id: root
    required property ThemeController theme
    implicitHeight: 20
    Rectangle { width: (root.width - word.width) / 2 - 10; height: 1; anchors.verticalCenter: parent.verticalCenter; color: root.theme.border }
    Text {
        id: word
        anchors.centerIn: parent
        text: "или"
        textFormat: Text.PlainText
        color: root.theme.mutedText
        font.family: "Roboto"
        font.pixelSize: 12
    }
    Rectangle { x: root.width - width; width: (root.width - word.width) / 2 - 10; height: 1; anchors.verticalCenter: parent.verticalCenter; color: root.theme.border }
}
