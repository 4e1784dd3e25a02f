import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/controls"

// The settings screen's title bar: back (closes the page), the title and a settings tile.
Item {
    id: root
    required property AppRoot app
    required property ThemeController theme
    height: 54

    BackButton {
        id: back
        theme: root.theme
        anchors.verticalCenter: parent.verticalCenter
        onTapped: root.app.navigator.back()
    }
    Text {
        objectName: "settings-header-title"
        x: back.width + 12
        width: root.width - x - tile.width - 12
        anchors.verticalCenter: parent.verticalCenter
        text: "Настройки"
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.theme.text
        font.family: "Roboto"
        font.pointSize: 24.5 * root.theme.pointsPerPixel
        font.weight: 900
    }
    SoftIcon {
        id: tile
        theme: root.theme
        icon: "\ue8b8"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
