import QtQuick
import Ostrevane.Ui 1.0

// The import screen's ground. Glass surfaces inside it take `backdrop` to blur what lies under them.
Item {
    id: root
    required property ThemeController theme
    readonly property alias backdrop: picture
    default property alias content: holder.data

    AppBackdrop {
        id: picture
        anchors.fill: parent
        accentTheme: root.theme.accentTheme
        dark: root.theme.dark
    }
    Item { id: holder; anchors.fill: parent }
}
