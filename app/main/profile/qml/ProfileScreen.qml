import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/main"
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/controls"

// The profile tab: header with the settings button, the account card, the two tiles, the
// subscription's expiry card, the way to a further configuration, the traffic of the current
// connection and the update card. Every value comes from `model`.
Item {
    id: screen
    required property AppRoot app
    required property ThemeController theme
    required property ProfileScreenModel model
    objectName: "profile-screen"
    readonly property bool reference: theme.tactile && theme.material !== 1

    CyberBackground {
        anchors.fill: parent
        theme: screen.theme

        Flickable {
            id: scroller
            objectName: "profile-list"
            anchors.fill: parent
            contentHeight: column.height + 8 + 98 + screen.app.update.reservedHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                x: 24
                y: 8
                width: scroller.width - 48

                OstrevaneHeader {
                    width: parent.width
                    theme: screen.theme
                    title: "Профиль"
                    settingsButton: SettingsIconButton {
                        objectName: "profile-settings"
                        theme: screen.theme
                        onTap: screen.model.showSettings()
                    }
                }
                Item { width: 1; height: 6 }
                ProfileHero { width: parent.width; theme: screen.theme; model: screen.model }
                Item { width: 1; height: 10 }
                Row {
                    width: parent.width
                    spacing: 9
                    InfoTile {
                        objectName: "profile-count-tile"
                        width: (parent.width - 9) / 2
                        theme: screen.theme
                        label: "Профилей"
                        value: String(screen.model.profileCount)
                    }
                    InfoTile {
                        objectName: "profile-subscription-tile"
                        width: (parent.width - 9) / 2
                        theme: screen.theme
                        label: "Подписка"
                        value: screen.model.subscriptionLabel
                    }
                }
                Item { width: 1; height: 10; visible: expiry.visible }
                SubscriptionExpiryCard {
                    id: expiry
                    visible: screen.model.hasExpiry
                    width: parent.width
                    theme: screen.theme
                    model: screen.model
                }
                Item { width: 1; height: 14 }
                Item {
                    width: parent.width
                    height: 58
                    TactileSurface {
                        visible: screen.reference
                        anchors.fill: parent
                        anchors.margins: -shadowMargin
                        shadowMargin: 20
                        material: Math.max(screen.theme.material, 0)
                        role: 3
                        variant: 1
                        radius: 18
                    }
                    GradientButton {
                        objectName: "profile-add-configuration"
                        anchors.fill: parent
                        theme: screen.theme
                        icon: "\ue145"
                        label: "Добавить конфигурацию"
                        onTapped: screen.app.openImporterPage()
                    }
                }
                Item { width: 1; height: 18 }
                InfoTile {
                    objectName: "profile-traffic-tile"
                    width: parent.width
                    theme: screen.theme
                    label: "Трафик текущего сеанса"
                    value: screen.model.trafficText
                }
                Item { width: 1; height: 14 }
                ProfileUpdateCard { width: parent.width; theme: screen.theme; model: screen.model }
            }
        }
    }
}
