import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/themes"
import "qrc:/ostrevane/power_ring"
import "qrc:/ostrevane/surfaces"

// One screen of composed pieces for the gallery: background, chooser, power ring, glass cards
// and flag badges, all coloured by `controller`.
Item {
    id: scene
    width: 540
    height: 1020
    property ThemeController controller: ThemeController {}
    property int stage: 5

    AppThemeScope {
        anchors.fill: parent
        theme: scene.controller.accentTheme

        AppGradientBackground {
            anchors.fill: parent
            accentTheme: scene.controller.accentTheme
            dark: scene.controller.dark
        }

        AccentThemePanel {
            id: chooser
            controller: scene.controller
            x: 16; y: 16
            width: parent.width - 32
        }

        PowerRing {
            theme: scene.controller
            size: 180
            stage: scene.stage
            anchors.horizontalCenter: parent.horizontalCenter
            y: chooser.y + chooser.height + 24
        }

        Row {
            x: 16
            y: scene.height - 150
            spacing: 12
            Repeater {
                model: 3
                GlassCard {
                    required property int index
                    theme: scene.controller
                    width: 160; height: 110
                    role: index === 1 ? 2 : 1
                    CountryFlagBadge {
                        x: 14; y: 14
                        countryCode: ["DE", "se", "UN"][index]
                        size: 26
                        tileColor: scene.controller.tile
                        borderColor: scene.controller.border
                    }
                    Text {
                        x: 14; y: 52
                        text: ["Германия", "Швеция", "Без страны"][index]
                        textFormat: Text.PlainText
                        color: scene.controller.text
                        font.family: "Roboto"
                        font.pixelSize: 15
                        font.weight: 800
                    }
                }
            }
        }
    }
}
