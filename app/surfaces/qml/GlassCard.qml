import QtQuick
import Ostrevane.Ui 1.0

// The statistic tiles of the connection card and the subscription expiry card. `role` is a
// CrystalSurfaceRole index (0 panel, 1 tile, 2 mintTile, …) used by the tactile themes.
Item {
    id: root
    required property ThemeController theme
    property int role: 0
    property real insets: 12
    default property alias content: holder.data
    implicitHeight: holder.childrenRect.height + 2 * insets

    SurfaceBox {
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 40
        kind: SurfaceBox.GlassCard
        role: root.role
        accentTheme: root.theme.accentTheme
        dark: root.theme.dark
    }
    Item { id: holder; anchors.fill: parent; anchors.margins: root.insets }
}
