import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// One tile under the power ring: caption, value, and a leading element with an optional note,
// over a decorative image (covering the card, or in its bottom-right corner).
GlassCard {
    id: card
    property string label
    property string value
    property string note
    property bool routeStyle: false
    property string overlayAsset
    property bool reference: false
    default property alias leading: leadingHolder.data
    role: routeStyle ? 2 : 1
    insets: 12
    height: reference ? 118 : 100
    clip: true

    AssetOverlay {
        asset: card.overlayAsset
        cover: !card.routeStyle
        opacity: card.theme.tactile ? (card.routeStyle ? 0.12 : 0.14) : (card.routeStyle ? 0.84 : 0.78)
        x: card.routeStyle ? parent.width + 12 + 8 - width : -12
        y: card.routeStyle ? parent.height + 12 + 6 - height : -12
        width: card.routeStyle ? 128 : parent.width + 24
        height: card.routeStyle ? 94 : parent.height + 24
    }

    Column {
        width: parent.width
        spacing: 2
        Text {
            width: parent.width
            text: card.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: card.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            text: card.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: card.theme.text
            font.family: "Roboto"
            font.pixelSize: 15
            font.weight: Font.Black
        }
    }

    Row {
        anchors.bottom: parent.bottom
        spacing: 8
        Item {
            id: leadingHolder
            width: childrenRect.width
            height: childrenRect.height
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: card.note.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: card.note
            textFormat: Text.PlainText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, card.width - 24 - leadingHolder.width - 8)
            color: card.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 11
        }
    }
}
