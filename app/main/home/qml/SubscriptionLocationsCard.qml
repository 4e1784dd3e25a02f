import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"

// One group of locations: collapse button, title, removal menu (or its progress), the expiry line
// with the account button, and the rows. Roles of the home screen's groups model come in as
// properties; every action goes back to the model.
Item {
    id: card
    required property ThemeController theme
    required property HomeScreenModel home
    required property string groupId
    required property string title
    required property bool isSubscription
    required property bool canRemove
    required property bool removing
    required property bool expanded
    required property string expiryText
    required property bool expiryExpired
    required property var locations
    required property string toggleTip
    required property string menuTip
    required property string removingTip
    required property string removeLabel

    objectName: "subscription-card:" + groupId
    implicitHeight: column.implicitHeight + 28

    // The material's subscription surface on tactile themes; on classic ones a bordered box (with
    // the surface gradient and a shadow on mesh themes).
    SurfaceBox {
        objectName: "subscription-surface"
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 36
        kind: SurfaceBox.SubscriptionCard
        accentTheme: card.theme.accentTheme
        dark: card.theme.dark
    }

    // Plush, nature, paper and leather keep the content inside the card's shape.
    Item {
        anchors.fill: parent
        clip: card.theme.tactile && card.theme.material !== 1 && card.theme.material !== 2

        Column {
            id: column
            x: 14; y: 14
            width: parent.width - 28
            spacing: 8

            Row {
                width: parent.width
                spacing: 6
                ToolButton {
                    id: toggle
                    objectName: "subscription-toggle:" + card.groupId
                    width: 36; height: 36
                    hoverEnabled: true
                    enabled: !card.removing
                    text: card.expanded ? "\ue5cf" : "\ue5cc"
                    font.family: "Material Icons"
                    font.pixelSize: 22
                    Material.foreground: card.theme.text
                    PlainToolTip {
                        objectName: "subscription-toggle-tip:" + card.groupId
                        visible: toggle.hovered
                        text: card.toggleTip
                    }
                    onClicked: card.home.toggleGroup(card.groupId)
                }
                Text {
                    width: parent.width - toggle.width - trailing.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: card.theme.text
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.weight: Font.Black
                }
                Item {
                    id: trailing
                    width: 36; height: 36
                    CircularProgress {
                        visible: card.removing
                        anchors.centerIn: parent
                        width: 18; height: 18
                        strokeWidth: 2
                        color: card.theme.accent
                        Accessible.name: card.removingTip
                        RotationAnimation on rotation { running: card.removing; from: 0; to: 360; duration: 1200; loops: Animation.Infinite }
                    }
                    ToolButton {
                        id: menuButton
                        objectName: "subscription-menu:" + card.groupId
                        visible: !card.removing && card.canRemove
                        anchors.fill: parent
                        hoverEnabled: true
                        text: "\ue5d4"
                        font.family: "Material Icons"
                        font.pixelSize: 20
                        Material.foreground: card.theme.mutedText
                        PlainToolTip {
                            objectName: "subscription-menu-tip:" + card.groupId
                            visible: menuButton.hovered
                            text: card.menuTip
                        }
                        onClicked: menu.popup(menuButton, 0, menuButton.height)
                    }
                    Menu {
                        id: menu
                        MenuItem {
                            objectName: "subscription-remove:" + card.groupId
                            text: card.removeLabel
                            Material.foreground: "#DF5A3F"
                            onTriggered: card.home.removeGroup(card.groupId)
                        }
                    }
                }
            }

            Row {
                id: expiryRow
                width: parent.width
                spacing: 8
                Text {
                    objectName: "subscription-expiry:" + card.groupId
                    width: parent.width - (account.visible ? account.width + 8 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.expiryText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: card.expiryExpired ? "#DF5A3F" : card.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 13
                }
                Button {
                    id: account
                    objectName: "subscription-account:" + card.groupId
                    visible: card.isSubscription
                    enabled: !card.removing
                    flat: true
                    font.capitalization: Font.MixedCase
                    width: Math.min(implicitWidth, 0.45 * expiryRow.width)
                    text: "Личный кабинет"
                    Material.foreground: card.theme.accent
                    onClicked: card.home.openAccount()
                }
            }

            Rectangle {
                visible: card.expanded
                width: parent.width
                height: 1
                color: card.theme.border
            }
            Text {
                visible: card.expanded && card.locations.length === 0
                width: parent.width
                text: "Серверы ещё не получены. Список обновится автоматически."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: card.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 13
            }
            Repeater {
                model: card.expanded ? card.locations : []
                LocationCard {
                    required property var modelData
                    required property int index
                    theme: card.theme
                    row: modelData
                    variant: index
                    width: column.width
                    interactive: !card.removing
                    onTapped: card.home.selectLocation(modelData.profileId)
                }
            }
        }
    }
}
