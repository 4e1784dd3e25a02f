import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/controls"

// The application's version and the manual update check: a progress ring and "Проверяем…"
// while a check runs; the button is disabled while checking, downloading or installing. The
// outcome of a check is the controller's status line under the button.
Item {
    id: card
    required property ThemeController theme
    required property ProfileScreenModel model
    objectName: "profile-update-card"
    readonly property bool reference: theme.tactile && theme.material !== 1
    // Under nature, paper and leather the button's text and icon take the accent.
    readonly property bool accentButton: theme.tactile && theme.material >= 3
    implicitHeight: body.implicitHeight + 32
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        visible: !card.reference
        radius: 18
        color: card.theme.glass
        border.width: 1
        border.color: card.theme.border
    }
    TactileSurface {
        visible: card.reference
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 20
        material: Math.max(card.theme.material, 0)
        role: 0
        radius: 24
    }

    Column {
        id: body
        x: 16
        y: 16
        width: card.width - 32
        spacing: 0
        Text {
            objectName: "profile-version"
            text: card.model.versionLabel
            textFormat: Text.PlainText
            color: card.theme.text
            font.family: "Roboto"
            font.pixelSize: 15
            font.weight: 800
        }
        Item { width: 1; height: 10 }
        Item {
            id: button
            objectName: "profile-update-check"
            width: parent.width
            height: 44
            enabled: card.model.updateCheckEnabled
            opacity: enabled ? 1 : 0.5
            readonly property color ink: card.accentButton ? card.theme.accent : card.theme.text
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: area.pressed ? Qt.rgba(button.ink.r, button.ink.g, button.ink.b, 0.08) : "transparent"
                border.width: 1
                border.color: card.accentButton ? card.theme.border : Qt.rgba(button.ink.r, button.ink.g, button.ink.b, 0.45)
            }
            Row {
                anchors.centerIn: parent
                spacing: 8
                ProgressRing {
                    visible: card.model.updateChecking
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16; height: 16
                    stroke: 2
                    color: button.ink
                }
                Text {
                    visible: !card.model.updateChecking
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\ue62a"
                    textFormat: Text.PlainText
                    color: button.ink
                    font.family: "Material Icons"
                    font.pixelSize: 18
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.model.updateChecking ? "Проверяем…" : "Проверить обновления"
                    textFormat: Text.PlainText
                    color: button.ink
                    font.family: "Roboto"
                    font.pixelSize: 14
                    font.weight: 700
                }
            }
            MouseArea { id: area; anchors.fill: parent; onClicked: card.model.checkForUpdates() }
            Accessible.role: Accessible.Button
            Accessible.name: card.model.updateChecking ? "Проверяем…" : "Проверить обновления"
        }
        Item { width: 1; height: 8; visible: status.visible }
        Text {
            id: status
            objectName: "profile-update-status"
            visible: text.length > 0
            width: parent.width
            text: card.model.updateStatus
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.3
            color: card.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 12
        }
    }
}
