import QtQuick
import Ostrevane.Ui 1.0

// Shown when there is no location at all; it has no action.
Rectangle {
    id: notice
    required property ThemeController theme
    objectName: "empty-locations-notice"
    implicitHeight: Math.max(86, column.implicitHeight + 28)
    radius: 18
    color: theme.tile
    border.color: theme.border
    Row {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\ue2c1"
            textFormat: Text.PlainText
            font.family: "Material Icons"
            font.pixelSize: 30
            color: notice.theme.mutedText
        }
        Column {
            id: column
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                text: "Нет активных серверов"
                textFormat: Text.PlainText
                color: notice.theme.text
                font.family: "Roboto"
                font.pixelSize: 15
                font.weight: Font.Black
            }
            Text {
                text: "Обновите список немного позже"
                textFormat: Text.PlainText
                color: notice.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 13
            }
        }
    }
}
