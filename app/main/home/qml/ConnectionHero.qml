import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/power_ring"

// The connection card: the power ring, the stage title and detail, the two route cards, and the
// way into the error details. Every text comes from the home screen's model.
Item {
    id: hero
    required property ThemeController theme
    required property HomeScreenModel model
    property real screenWidth: width
    property real screenHeight: 880
    signal errorDetailsRequested()

    readonly property bool reference: theme.tactile && theme.material !== 1
    readonly property bool narrow: width < 340
    readonly property real ringSize: reference
        ? Math.max(154, Math.min(184, 0.53 * width))
        : Math.max(134, Math.max(144, Math.min(narrow ? 154 : 164, 0.41 * screenWidth)) - 19)
    readonly property real blockHeight: reference ? 210 : (screenHeight >= 820 ? 164 : 146)
    readonly property bool natureLike: theme.tactile && theme.material >= 3

    objectName: "connectionHero"
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 12

        Item {
            id: block
            width: parent.width
            height: hero.blockHeight

            Text {
                visible: hero.reference
                x: 0
                y: hero.theme.material === 3 ? 65 : 57
                height: hero.theme.material === 3 ? 34 : 31
                text: "Ostrevane"
                textFormat: Text.PlainText
                color: hero.theme.text
                font.family: hero.theme.material === 3 ? "NatureSerif" : (hero.theme.material === 4 ? "PaperRound" : "Roboto")
                font.pixelSize: 26
                font.weight: Font.Black
            }

            PowerRing {
                id: ring
                theme: hero.theme
                size: hero.ringSize
                stage: hero.model.stage
                allowBusyTap: hero.model.allowBusyTap
                x: hero.reference ? block.width - side + 5 : block.width - (hero.ringSize + 36) + 8.5 - 1
                y: hero.reference ? 25 : -17.5 - 1
                onTapped: hero.model.toggleProtection()
            }

            Column {
                x: 0
                y: hero.reference ? 124 : (hero.screenHeight < 820 ? 20 : 24)
                width: Math.max(124, block.width - hero.ringSize - (hero.reference ? 8 : 16))
                spacing: 6

                Row {
                    spacing: 8
                    width: parent.width
                    Rectangle {
                        visible: hero.natureLike && hero.model.stage === 5
                        width: 10; height: 10; radius: 5
                        color: "#20A66B"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "connection-title"
                        width: parent.width - (hero.natureLike && hero.model.stage === 5 ? 18 : 0)
                        text: hero.model.heroTitle
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        clip: true
                        color: hero.theme.text
                        font.family: "Roboto"
                        font.pixelSize: hero.reference ? (hero.narrow ? 16 : 18) : (hero.narrow ? 22 : (hero.width < 370 ? 24 : 26))
                        font.weight: Font.Black
                        lineHeight: 1.05
                    }
                }
                Text {
                    objectName: "connection-traffic"
                    visible: hero.model.trafficShown
                    width: parent.width
                    text: hero.model.trafficText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: hero.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Text {
                    objectName: "connection-detail"
                    visible: hero.model.heroHasDetail
                    width: parent.width
                    text: hero.model.heroDetail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: hero.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 13
                }
            }
        }

        Row {
            id: cards
            width: parent.width
            spacing: 12
            readonly property real cardWidth: (width - spacing) / 2

            HeroStatCard {
                objectName: "hero-location-card"
                theme: hero.theme
                width: cards.cardWidth
                reference: hero.reference
                label: "Выбранная локация"
                value: hero.model.locationTitle
                overlayAsset: "assets/images/map_overlay.png"
                CountryFlagBadge {
                    objectName: "hero-location-flag"
                    countryCode: hero.model.locationCountryCode
                    size: 24
                    tileColor: hero.theme.tile
                    borderColor: hero.theme.border
                }
            }
            HeroStatCard {
                objectName: "hero-route-card"
                theme: hero.theme
                width: cards.cardWidth
                reference: hero.reference
                routeStyle: true
                label: "Режим маршрута"
                value: hero.model.statusLabel
                note: hero.model.routeLabel
                overlayAsset: "assets/images/route_globe_overlay.png"
                Rectangle {
                    width: 30; height: 30; radius: 15
                    color: hero.theme.tile
                    border.color: hero.theme.border
                    Text {
                        anchors.centerIn: parent
                        text: "\uf1e1"
                        textFormat: Text.PlainText
                        font.family: "Material Icons"
                        font.pixelSize: 17
                        color: hero.theme.text
                    }
                }
            }
        }

        Button {
            objectName: "connection-error-details"
            visible: hero.model.offersErrorDetails
            flat: true
            text: "Сведения об ошибке"
            font.capitalization: Font.MixedCase
            Material.foreground: hero.theme.accent
            onClicked: {
                hero.model.showDiagnostics()
                hero.errorDetailsRequested()
            }
        }
    }
}
