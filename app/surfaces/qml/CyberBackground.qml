import QtQuick
import Ostrevane.Ui 1.0

// The ground of the start-up, frame, home, profile, settings and site-routing screens; children
// are laid over the background.
Item {
    id: root
    required property ThemeController theme
    default property alias content: holder.data

    AppGradientBackground {
        anchors.fill: parent
        accentTheme: root.theme.accentTheme
        dark: root.theme.dark
    }
    Item { id: holder; anchors.fill: parent }
}
