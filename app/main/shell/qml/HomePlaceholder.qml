import QtQuick
import Ostrevane.Ui 1.0

// The home tab until the home screen is registered: the title and the library's locations.
Item {
    id: root
    required property AppRoot app
    required property ThemeController theme
    objectName: "home-placeholder"

    Column {
        x: 20; y: 16
        width: root.width - 40
        spacing: 10
        OstrevaneHeader { width: parent.width; theme: root.theme; title: "Ostrevane" }
        SectionHeader { width: parent.width; theme: root.theme; title: "Локации" }
        Repeater {
            model: root.app.profileNames
            Rectangle {
                required property string modelData
                required property int index
                objectName: "home-location-" + index
                width: parent.width
                height: 56
                radius: 18
                color: root.theme.glass
                border.width: 1
                border.color: root.theme.border
                Text {
                    x: 16
                    width: parent.width - 32
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root.theme.text
                    font.family: "Roboto"
                    font.pixelSize: 15
                    font.weight: 700
                }
            }
        }
    }
}
