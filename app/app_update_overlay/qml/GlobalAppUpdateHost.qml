import QtQuick
import Ostrevane.Ui 1.0

// Lays the update card over its content: 16 from the sides, above the client frame's navigation
// (`bottomInset` 72) or 12 above the bottom. The content keeps clear of `overlay.reservedHeight`.
Item {
    id: host
    required property UpdateOverlay overlay
    required property ThemeController theme
    property real bottomInset: 0
    default property alias content: holder.data

    Item { id: holder; anchors.fill: parent }

    AppUpdateBanner {
        overlay: host.overlay
        theme: host.theme
        x: 16
        width: host.width - 32
        y: host.height - height - host.overlay.bottomOffset(host.bottomInset, 0)
    }
}
