import QtQuick
import Ostrevane.Ui 1.0

// The floating snack bar: 16 from the sides, `bottomMargin` above the bottom (clear of the update
// card and the subscription notice). Success shows a check in the theme's primary colour, errors
// an alert sign and a border in FFDF5A3F; a plain bar shows its text alone.
Item {
    id: host
    required property AppNotifications notifications
    required property AppThemeData themeData
    required property ThemeController theme
    property real bottomMargin: 12

    Item {
        id: bar
        objectName: "app-notification"
        x: 16
        width: host.width - 32
        height: content.height + 20
        y: host.height - height - host.bottomMargin
        opacity: host.notifications.visible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        readonly property color edge: host.notifications.error ? "#DF5A3F" : host.themeData.snackAccent

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.margins: -2
            radius: 17
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        Rectangle {
            anchors.fill: parent
            radius: 15
            color: host.themeData.snackFill
            border.width: 1
            border.color: Qt.rgba(bar.edge.r, bar.edge.g, bar.edge.b, 0.42)
        }
        Row {
            id: content
            objectName: "app-notification-content"
            x: 12; y: 10
            width: bar.width - 24
            spacing: 8
            Text {
                id: sign
                visible: !host.notifications.plain
                // The outlined error and check-circle marks.
                text: host.notifications.error ? "\ue001" : "\ue92d"
                textFormat: Text.PlainText
                color: host.notifications.error ? "#DF5A3F" : host.themeData.primary
                font.family: "Material Icons"
                font.pixelSize: 18
            }
            Text {
                objectName: "app-notification-text"
                width: content.width - (sign.visible ? 26 : 0)
                text: host.notifications.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: host.themeData.snackText
                font.family: "Roboto"
                // 12.5 px at any screen density, as every other text keeps its pixel size.
                font.pointSize: 12.5 * host.theme.pointsPerPixel
                font.weight: 700
                lineHeight: 1.3
            }
        }
    }
}
