import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// A titled switch row. `checked` follows the model; a toggle asks `toggled(on)` and the switch
// returns to the model's value, so a refused change never shows as made.
Item {
    id: row
    required property ThemeController theme
    property string title
    property string subtitle
    property bool checked: false
    property string key
    signal toggled(bool on)
    height: Math.max(56, texts.implicitHeight + 16)
    opacity: enabled ? 1 : 0.55

    Column {
        id: texts
        width: row.width - control.width - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: row.theme.text
            font.family: "Roboto"
            font.pixelSize: 16
            font.weight: 700
        }
        Text {
            visible: row.subtitle.length > 0
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: row.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 13
        }
    }
    Switch {
        id: control
        objectName: row.key
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        enabled: row.enabled
        checked: row.checked
        // The style's handle is drawn through a layer effect that the software renderer does not
        // draw: a track and handle of our own.
        indicator: Item {
            implicitWidth: 52
            implicitHeight: 32
            x: control.width - width - control.rightPadding
            y: (control.height - height) / 2
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: control.checked ? row.theme.accent : "transparent"
                border.width: control.checked ? 0 : 2
                border.color: row.theme.mutedText
            }
            Rectangle {
                width: control.checked ? 24 : 16
                height: width
                radius: width / 2
                anchors.verticalCenter: parent.verticalCenter
                x: control.checked ? parent.width - width - 4 : 8
                color: control.checked ? "white" : row.theme.mutedText
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        onToggled: {
            row.toggled(checked)
            checked = Qt.binding(() => row.checked)
        }
        Accessible.name: row.title
    }
}
