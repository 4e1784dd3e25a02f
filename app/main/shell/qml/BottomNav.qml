import QtQuick
import Ostrevane.Ui 1.0

// The two-item bottom navigation: 72 high (80 in the reference layout); tactile themes draw it on
// their material's navigation surface, classic themes draw no bar.
Item {
    id: root
    required property ThemeController theme
    property bool referenceLayout: false
    property int currentIndex: 0
    signal select(int index)
    objectName: "bottom-nav"
    height: referenceLayout ? 80 : 72
    readonly property bool broadMaterial: theme.material === 3 || theme.material === 4 || theme.material === 5

    TactileSurface {
        visible: root.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 24
        material: Math.max(root.theme.material, 0)
        role: 6
        radius: root.broadMaterial ? 38 : 24
    }
    Row {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 6
        NavItem {
            objectName: "nav-home"
            width: (parent.width - 6) / 2; height: parent.height
            theme: root.theme
            referenceLayout: root.referenceLayout
            icon: "\ue88a"; selectedIcon: "\ue88a"; label: "Главная"
            selected: root.currentIndex === 0
            onTap: root.select(0)
        }
        NavItem {
            objectName: "nav-profile"
            width: (parent.width - 6) / 2; height: parent.height
            theme: root.theme
            referenceLayout: root.referenceLayout
            icon: "\ue853"; selectedIcon: "\ue853"; label: "Профиль"
            selected: root.currentIndex === 1
            onTap: root.select(1)
        }
    }
}
