import QtQuick
import QtQuick.Controls.Material

// The one tooltip of the interface. Its text often names a profile or a domain the user brought,
// so it is always shown as plain text: the style's own label would take markup in it for rich text.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "white"
        font.family: "Roboto"
        font.pixelSize: 12
    }
    background: Rectangle { radius: 4; color: "#E6323232" }
}
