import QtQuick
import Ostrevane.Ui 1.0

// A section title; with a trailing row it shares one line, or stands above the row (right
// aligned) when the column is narrower than 300.
Item {
    id: root
    required property ThemeController theme
    property string title
    property Item trailing: null
    readonly property bool stacked: trailing !== null && width < 300
    implicitHeight: stacked ? label.height + 6 + holder.height : Math.max(label.height, holder.height)
    onTrailingChanged: if (trailing) trailing.parent = holder

    Text {
        id: label
        width: root.stacked || root.trailing === null ? root.width : root.width - holder.width - 6
        y: root.stacked ? 0 : (root.implicitHeight - height) / 2
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.theme.text
        font.family: "Roboto"
        font.pixelSize: 17
        font.weight: 900
    }
    Item {
        id: holder
        x: root.width - width
        y: root.stacked ? label.height + 6 : (root.implicitHeight - height) / 2
        width: childrenRect.width
        height: childrenRect.height
    }
}
