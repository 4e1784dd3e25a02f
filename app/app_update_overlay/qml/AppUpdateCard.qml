import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/controls"

// The compact update card: title and subtitle, the action button or the percentage, the postpone
// button, and while downloading a progress bar 3 high.
Item {
    id: card
    required property UpdateOverlay overlay
    required property ThemeController theme
    property real contentOpacity: 1
    objectName: "compact-update-card"
    readonly property bool twoRows: overlay.twoRows(width)
    height: body.height + 18

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        anchors.topMargin: 2
        radius: 18
        color: Qt.rgba(0, 0, 0, 0.27)
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        visible: !card.theme.tactile
        color: card.theme.surface
        border.width: 1
        border.color: Qt.rgba(card.theme.accent.r, card.theme.accent.g, card.theme.accent.b, 0.35)
    }
    TactileSurface {
        visible: card.theme.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 20
        material: Math.max(card.theme.material, 0)
        radius: 16
    }

    Column {
        id: body
        x: 12; y: 8
        width: card.width - 20
        spacing: 8
        opacity: card.contentOpacity

        // One row: texts, trailing control, close. Two rows: title with close, then subtitle and button.
        Item {
            width: parent.width
            height: card.twoRows ? twoRowBox.height : oneRowBox.height
            Row {
                id: oneRowBox
                visible: !card.twoRows
                width: parent.width
                spacing: 10
                Column {
                    width: parent.width - trailing.width - close.width - 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    CardTitle { width: parent.width }
                    CardSubtitle { width: parent.width }
                }
                Trailing { id: trailing; anchors.verticalCenter: parent.verticalCenter }
                CloseButton { id: close; anchors.verticalCenter: parent.verticalCenter }
            }
            Column {
                id: twoRowBox
                visible: card.twoRows
                width: parent.width
                spacing: 4
                Row {
                    width: parent.width
                    CardTitle { width: parent.width - closeTwo.width; anchors.verticalCenter: parent.verticalCenter }
                    CloseButton { id: closeTwo }
                }
                Row {
                    width: parent.width
                    spacing: 8
                    CardSubtitle { width: parent.width - trailingTwo.width - 8; anchors.verticalCenter: parent.verticalCenter }
                    Trailing { id: trailingTwo }
                }
            }
        }
        ProgressBar {
            objectName: "update-progress"
            visible: card.overlay.downloading
            width: parent.width
            height: 3
            from: 0; to: 1
            value: card.overlay.progress
            indeterminate: card.overlay.progress <= 0
        }
    }

    component CardTitle: Text {
        objectName: "update-title"
        text: card.overlay.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: card.theme.text
        font.family: "Roboto"
        font.pointSize: 12.5 * card.theme.pointsPerPixel
        font.weight: 800
        lineHeight: 1.2
    }
    component CardSubtitle: Text {
        text: card.overlay.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: card.theme.mutedText
        font.family: "Roboto"
        font.pixelSize: 11
        lineHeight: 1.2
    }
    component Trailing: Item {
        width: card.overlay.hasButton ? 100 : percent.implicitWidth
        height: card.overlay.hasButton ? 44 : percent.implicitHeight
        UpdateActionButton {
            visible: card.overlay.hasButton
            anchors.fill: parent
            theme: card.theme
            label: card.overlay.buttonLabel
            icon: card.overlay.buttonIcon === "systemUpdate" ? "\ue62a" : "\ue2c4"
            onTapped: card.overlay.primary()
        }
        Text {
            id: percent
            visible: !card.overlay.hasButton
            text: card.overlay.trailingText
            textFormat: Text.PlainText
            color: card.theme.accent
            font.family: "Roboto"
            font.pixelSize: 13
            font.weight: 900
        }
    }
    component CloseButton: Item {
        objectName: "update-dismiss"
        visible: card.overlay.dismissible
        width: visible ? 44 : 0
        height: 44
        Text {
            anchors.centerIn: parent
            text: "\ue5cd"
            textFormat: Text.PlainText
            color: card.theme.mutedText
            font.family: "Material Icons"
            font.pixelSize: 19
        }
        MouseArea { anchors.fill: parent; onClicked: card.overlay.dismiss() }
        Accessible.role: Accessible.Button
        Accessible.name: "Отложить обновление"
    }
}
