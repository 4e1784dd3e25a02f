import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/controls"

// The profile tab until the profile screen is registered: the title and the way to add a further
// configuration.
Item {
    id: root
    required property AppRoot app
    required property ThemeController theme
    objectName: "profile-placeholder"

    Column {
        x: 20; y: 16
        width: root.width - 40
        spacing: 14
        OstrevaneHeader { width: parent.width; theme: root.theme; title: "Профиль" }
        GradientButton {
            objectName: "profile-add-configuration"
            width: parent.width
            theme: root.theme
            icon: "\ue145"
            label: "Добавить конфигурацию"
            onTapped: root.app.openImporterPage()
        }
    }
}
