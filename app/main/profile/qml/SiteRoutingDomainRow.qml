import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// One excluded domain: its display form, the subtitle (with the ASCII form for an
// internationalised name) and the remove button, keyed by the ASCII form.
Item {
    id: row
    required property ThemeController theme
    required property string ascii
    required property string display
    required property string subtitle
    property bool editable: true
    signal remove(string ascii)
    objectName: "site-routing-row-" + ascii
    height: Math.max(56, texts.implicitHeight + 16)

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: row.theme.tactile ? Qt.rgba(1, 1, 1, 0.35) : row.theme.surface
        border.width: 1
        border.color: row.theme.border
    }
    Column {
        id: texts
        x: 14
        width: row.width - x - removeButton.width - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.display
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: row.theme.text
            font.family: "Roboto"
            font.pixelSize: 15
            font.weight: 700
        }
        Text {
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: row.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 12
        }
    }
    Item {
        id: removeButton
        objectName: "site-routing-remove-" + row.ascii
        width: 44
        height: 44
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        enabled: row.editable
        opacity: enabled ? 1 : 0.4
        Text {
            anchors.centerIn: parent
            text: "\ue5cd"
            textFormat: Text.PlainText
            color: row.theme.mutedText
            font.family: "Material Icons"
            font.pixelSize: 20
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.remove(row.ascii)
        }
        PlainToolTip {
            visible: area.containsMouse
            text: "Удалить " + row.display
        }
        Accessible.role: Accessible.Button
        Accessible.name: "Удалить " + row.display
    }
}
