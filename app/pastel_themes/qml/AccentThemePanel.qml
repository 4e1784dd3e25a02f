import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// The settings screen's theme chooser: a header and the eighteen chips in a wrapping flow.
// `changed(theme)` fires for every tap, the selected chip included.
Item {
    id: panel
    required property ThemeController controller
    property int accentTheme: controller.accentTheme
    signal changed(int theme)

    objectName: "accentThemePanel"
    implicitHeight: column.implicitHeight + 32

    SurfaceBox {
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 40
        kind: SurfaceBox.ThemePanel
        accentTheme: panel.controller.accentTheme
        dark: panel.controller.dark
    }

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 14

        Row {
            spacing: 12
            SoftIcon { theme: panel.controller; icon: "\ue40a" }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "Цветовая схема"
                    textFormat: Text.PlainText
                    color: panel.controller.text
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.weight: 900
                }
                Text {
                    text: panel.controller.themeLabels[panel.accentTheme]
                    textFormat: Text.PlainText
                    color: panel.controller.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 13
                }
            }
        }

        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: 18
                AccentThemeChip {
                    required property int index
                    controller: panel.controller
                    theme: index
                    selected: index === panel.accentTheme
                    onTapped: panel.changed(index)
                }
            }
        }
    }
}
