import QtQuick
import Ostrevane.Ui 1.0

// One location row: flag, title with the "best" badge, load line, selection mark and the latency
// column. `row` is one entry of a group's `locations` (every text decided by the model).
Item {
    id: card
    required property ThemeController theme
    required property var row
    property int variant: 0
    property bool interactive: true
    signal tapped()

    readonly property bool reference: theme.tactile && theme.material !== 1
    readonly property bool bigFlag: theme.tactile && theme.material >= 3
    readonly property bool leather: theme.tactile && theme.material === 5
    // LatencyTone: 0 good, 1 bad, 2 pending, 3 muted.
    readonly property color latencyColor: {
        const tone = row.latencyTone
        if (leather && !(tone === 3 && row.available)) return "#A0EEBA"
        if (tone === 3) return theme.mutedText
        if (theme.tactile) return ["#08734F", "#B02C49", "#93600D"][tone]
        return ["#20A66B", "#DF5A3F", "#F4A51C"][tone]
    }

    objectName: "subscription-location:" + row.profileId
    implicitHeight: Math.max(reference ? 62 : 52, content.implicitHeight + 16)

    TactileSurface {
        visible: card.theme.tactile
        anchors.fill: parent
        material: Math.max(0, card.theme.material)
        role: 3
        radius: 18
        selected: card.row.selected
        variant: card.variant
    }
    Rectangle {
        visible: !card.theme.tactile
        anchors.fill: parent
        radius: 16
        color: card.row.selected ? card.theme.selectedTile : card.theme.tile
        border.color: card.row.selected ? card.theme.accent : card.theme.border
        border.width: card.row.selected ? 1.5 : 1
    }

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        x: 12
        width: parent.width - 24
        spacing: 10

        // The badge keeps its own 1.12 × 0.72 shape; the row centres it.
        CountryFlagBadge {
            id: flag
            objectName: "location-flag"
            anchors.verticalCenter: parent.verticalCenter
            countryCode: card.row.countryCode
            size: card.bigFlag ? 36 : 26
            tileColor: card.theme.tile
            borderColor: card.theme.border
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - flag.width - mark.width - latency.width - 3 * content.spacing
            spacing: 2
            Row {
                spacing: 6
                width: parent.width
                Text {
                    objectName: "location-title"
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                    text: card.row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: card.theme.text
                    font.family: "Roboto"
                    font.pixelSize: 15
                    font.weight: Font.Bold
                }
                RecommendedBadge {
                    id: badge
                    theme: card.theme
                    visible: card.row.recommended
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                visible: card.row.loadLine.length > 0
                width: parent.width
                text: card.row.loadLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: card.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 12
            }
        }

        Item {
            id: mark
            width: card.row.selected || card.reference ? 24 : 0
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                visible: card.row.selected
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.color: card.theme.accent
                border.width: 1.5
                Text {
                    anchors.centerIn: parent
                    text: "\ue5ca"
                    textFormat: Text.PlainText
                    font.family: "Material Icons"
                    font.pixelSize: 16
                    color: card.theme.accent
                }
            }
            Rectangle {
                visible: !card.row.selected && card.reference
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.color: card.theme.border
                border.width: 1.5
            }
        }

        Column {
            id: latency
            width: 66
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "latency-value"
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: card.row.latencyValue
                textFormat: Text.PlainText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                color: card.latencyColor
                font.family: "Roboto"
                font.weight: Font.Black
                font.pixelSize: card.bigFlag ? 17 : (text.length < 8 ? 14 : 12)
            }
            Text {
                objectName: "latency-label"
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: card.row.latencyLabel
                textFormat: Text.PlainText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                color: card.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 11
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: card.interactive
        onClicked: card.tapped()
    }
}
