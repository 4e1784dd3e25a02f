import QtQuick
import Ostrevane.Ui 1.0

// The row that opens the site-routing page: globe, title, subtitle and a chevron.
Item {
    id: entry
    required property ThemeController theme
    signal tapped()
    objectName: "site-routing-entry"
    height: Math.max(64, texts.implicitHeight + 24)

    Rectangle {
        anchors.fill: parent
        visible: !entry.theme.tactile
        radius: 19
        color: entry.theme.surface
        border.width: 1
        border.color: entry.theme.border
    }
    TactileSurface {
        visible: entry.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 16
        material: Math.max(entry.theme.material, 0)
        role: 3
        radius: 19
    }
    Text {
        id: globe
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        text: "\ue80b"
        textFormat: Text.PlainText
        color: entry.theme.accent
        font.family: "Material Icons"
        font.pixelSize: 24
    }
    Column {
        id: texts
        x: globe.x + globe.width + 16
        width: chevron.x - x - 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            width: parent.width
            text: "Сайты без VPN"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: entry.theme.text
            font.family: "Roboto"
            font.pixelSize: 16
            font.weight: 800
        }
        Text {
            width: parent.width
            text: "Домены .ru, .рф, .su и ваш список"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: entry.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 13
        }
    }
    Text {
        id: chevron
        x: entry.width - width - 12
        anchors.verticalCenter: parent.verticalCenter
        text: "\ue5cc"
        textFormat: Text.PlainText
        color: entry.theme.mutedText
        font.family: "Material Icons"
        font.pixelSize: 24
    }
    MouseArea { anchors.fill: parent; onClicked: entry.tapped() }
    Accessible.role: Accessible.Button
    Accessible.name: "Сайты без VPN"
}
