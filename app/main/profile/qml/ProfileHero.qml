import QtQuick
import Ostrevane.Ui 1.0

// The account card: avatar and the account's e-mail (or name), and the note that the profiles
// are stored encrypted. The hero gradient with the deep shadow in the classic themes, the
// material's surface with its text colours in the tactile ones.
Item {
    id: hero
    required property ThemeController theme
    required property ProfileScreenModel model
    objectName: "profile-hero"
    readonly property bool tactile: theme.tactile
    implicitHeight: content.implicitHeight + 36
    height: implicitHeight

    HeroCardBackground {
        visible: !hero.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 100
        accentTheme: hero.theme.accentTheme
        dark: hero.theme.dark
    }
    TactileSurface {
        visible: hero.tactile
        anchors.fill: parent
        anchors.margins: -shadowMargin
        shadowMargin: 20
        material: Math.max(hero.theme.material, 0)
        role: 0
        radius: 26
    }

    Column {
        id: content
        x: 18
        y: 18
        width: hero.width - 36
        spacing: 14
        Row {
            width: parent.width
            spacing: 13
            UserAvatar {
                id: avatar
                initials: hero.model.initials
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "profile-account-title"
                width: parent.width - avatar.width - 13
                anchors.verticalCenter: parent.verticalCenter
                text: hero.model.accountTitle
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                lineHeight: 1.3
                color: hero.tactile ? hero.theme.text : "white"
                font.family: "Roboto"
                font.pixelSize: 18
                font.weight: 900
            }
        }
        Item {
            width: parent.width
            height: storage.implicitHeight + 28
            Rectangle {
                anchors.fill: parent
                visible: !hero.tactile
                radius: 20
                color: Qt.rgba(1, 1, 1, 0.08)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.13)
            }
            TactileSurface {
                visible: hero.tactile
                anchors.fill: parent
                anchors.margins: -shadowMargin
                shadowMargin: 12
                material: Math.max(hero.theme.material, 0)
                role: 1
                radius: 20
            }
            Column {
                id: storage
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 28 - 32
                spacing: 5
                Text {
                    text: "Локальное хранилище"
                    textFormat: Text.PlainText
                    color: hero.tactile ? hero.theme.mutedText : "#A6FFFFFF"
                    font.family: "Roboto"
                    font.pixelSize: 12
                    font.weight: 900
                }
                Text {
                    text: "Профили зашифрованы"
                    textFormat: Text.PlainText
                    color: hero.tactile ? hero.theme.text : "white"
                    font.family: "Roboto"
                    font.pixelSize: 17
                    font.weight: 900
                }
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "\ue897"
                textFormat: Text.PlainText
                color: hero.tactile ? hero.theme.accent : Qt.rgba(1, 1, 1, 0.88)
                font.family: "Material Icons"
                font.pixelSize: 26
            }
        }
    }
}
