import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/main"
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/themes"

// The settings page: its title bar, the accent-theme chooser ("Оформление") and the way to the
// site-routing page ("Подключение"). The chip marked is the page's own choice, so a tap marks the
// new chip at once, before the choice is stored.
Item {
    id: page
    required property AppRoot app
    required property ThemeController theme
    required property ProfileScreenModel profile
    readonly property SettingsScreenModel model: profile.createSettingsModel(page)
    objectName: "profile-settings-screen"

    // A page takes every press and the hover, so nothing under it reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }

    CyberBackground {
        anchors.fill: parent
        theme: page.theme

        Flickable {
            id: scroller
            anchors.fill: parent
            contentHeight: column.height + 8 + 28
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                x: 24
                y: 8
                width: scroller.width - 48

                SettingsHeader { width: parent.width; app: page.app; theme: page.theme }
                Item { width: 1; height: 20 }
                SectionHeader { width: parent.width; theme: page.theme; title: "Оформление" }
                Item { width: 1; height: 10 }
                AccentThemePanel {
                    width: parent.width
                    controller: page.theme
                    accentTheme: page.model.accentTheme
                    onChanged: (theme) => page.model.setAccentTheme(theme)
                }
                Item { width: 1; height: 20 }
                SectionHeader { width: parent.width; theme: page.theme; title: "Подключение" }
                Item { width: 1; height: 10 }
                SiteRoutingSettingsEntry {
                    width: parent.width
                    theme: page.theme
                    onTapped: page.model.openSiteRouting()
                }
            }
        }
    }
}
