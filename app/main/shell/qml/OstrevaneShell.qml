import QtQuick
import QtQuick.Layouts
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// The client frame: the home and profile tabs side by side (both kept alive, only the selected
// one shown) over the application background, and the bottom navigation. The tabs are the
// screens registered as "home" and "profile"; a placeholder stands in for one not registered.
CyberBackground {
    id: root
    required property AppRoot app
    objectName: "ostrevane-shell"
    readonly property FrameModel frame: app.frame
    readonly property bool referenceLayout: theme.tactile && theme.material !== 1

    StackLayout {
        anchors.fill: parent
        currentIndex: root.frame.tabIndex
        TabScreen { app: root.app; theme: root.theme; name: "home"; placeholder: homePlaceholder }
        TabScreen { app: root.app; theme: root.theme; name: "profile"; placeholder: profilePlaceholder }
    }

    BottomNav {
        theme: root.theme
        referenceLayout: root.referenceLayout
        currentIndex: root.frame.tabIndex
        onSelect: (index) => root.frame.select(index)
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.bottomMargin: root.referenceLayout ? 29 : 7
    }

    Component { id: homePlaceholder; HomePlaceholder { app: root.app; theme: root.theme } }
    Component { id: profilePlaceholder; ProfilePlaceholder { app: root.app; theme: root.theme } }
}
