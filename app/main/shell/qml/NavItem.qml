import QtQuick
import Ostrevane.Ui 1.0

// One navigation item: icon and label in the accent when selected, with the accent bar (at the
// top, or near the bottom in the reference layout) and the material highlight.
Item {
    id: root
    required property ThemeController theme
    property bool referenceLayout: false
    property string icon
    property string selectedIcon
    property string label
    property bool selected: false
    signal tap()
    readonly property int material: theme.material
    readonly property bool broadMaterial: material === 3 || material === 4 || material === 5

    Rectangle {
        anchors.fill: parent
        radius: 38
        visible: root.selected && root.broadMaterial
        color: root.material === 3 ? Qt.rgba(0xF7 / 255, 0xF4 / 255, 0xDE / 255, 0.75)
             : root.material === 4 ? "#F9DFC4" : Qt.rgba(0xA5 / 255, 0x5B / 255, 0x2D / 255, 0.45)
        border.width: root.material === 4 ? 0 : 1
        border.color: Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.18)
    }
    // The accent bar with its glow (the glow spills past the bar by the item's margin).
    Item {
        id: bar
        objectName: "nav-accent-bar"
        visible: root.selected
        height: 2
        x: root.referenceLayout ? 52 : 26
        width: root.width - 2 * x
        y: root.referenceLayout ? root.height - 11 - height : 0
        GlowBar {
            anchors.fill: parent
            anchors.margins: -shadowMargin
            shadowMargin: 20
            radius: 2
            startColor: root.theme.accent
            endColor: root.theme.secondary
            glowColor: Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.75)
            glowBlur: 14
        }
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.referenceLayout ? 0 : 2 + (root.height - 2 - height) / 2
        spacing: 2
        // Filled when selected, outlined otherwise.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.broadMaterial ? 25 : 20
            height: width
            Text {
                objectName: "nav-icon-filled"
                visible: root.selected
                anchors.centerIn: parent
                text: root.selectedIcon
                textFormat: Text.PlainText
                color: root.theme.accent
                font.family: "Material Icons"
                font.pixelSize: parent.width
            }
            OutlinedIcon {
                objectName: "nav-icon-outlined"
                visible: !root.selected
                anchors.fill: parent
                glyph: root.icon
                pixelSize: parent.width
                strokeWidth: root.broadMaterial ? 1.9 : 1.6
                color: root.theme.mutedText
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, root.width - 8)
            text: root.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: root.selected ? root.theme.accent : root.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 10
            font.weight: 900
        }
    }
    MouseArea { anchors.fill: parent; onClicked: root.tap() }
    Accessible.role: Accessible.PageTab
    Accessible.name: label
}
