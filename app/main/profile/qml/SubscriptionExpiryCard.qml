import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// The subscription's end: the caption, the date in large type, the note that it is the device's
// time (unless no date is known) and the time left (muted once it has ended).
GlassCard {
    id: card
    required property ProfileScreenModel model
    objectName: "subscription-expiry-card"
    role: 0
    insets: 12

    Column {
        width: parent.width
        spacing: 6
        Text {
            text: "СРОК ПОДПИСКИ"
            textFormat: Text.PlainText
            color: card.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 11
            font.weight: 900
        }
        Text {
            objectName: "subscription-expiry-label"
            width: parent.width
            text: card.model.expiresLabel
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: card.theme.text
            font.family: "Roboto"
            font.pixelSize: 22
            font.weight: 900
        }
        Text {
            visible: card.model.deviceTimeNote
            text: "По времени устройства"
            textFormat: Text.PlainText
            color: card.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 12
        }
        Text {
            visible: text.length > 0
            width: parent.width
            text: card.model.remainingLabel
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: card.model.expired ? card.theme.mutedText : card.theme.accent
            font.family: "Roboto"
            font.pixelSize: 13
            font.weight: 800
        }
    }
}
