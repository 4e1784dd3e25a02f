import QtQuick
import Ostrevane.Ui 1.0

// The frosted panel of the import form: contents inset by 16 on every side.
Item {
    id: root
    required property ThemeController theme
    property AppBackdrop backdrop: null
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width + 32
    implicitHeight: holder.childrenRect.height + 32

    GlassSurfaceBackground {
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 48
        accentTheme: root.theme.accentTheme
        dark: root.theme.dark
        backdrop: root.backdrop
    }
    Item { id: holder; anchors.fill: parent; anchors.margins: 16 }
}
