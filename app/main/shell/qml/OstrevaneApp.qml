import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/update_overlay"
import "qrc:/ostrevane/notifications"

// The root view: a column at most 640 wide, centred on the theme's scaffold colour, holding the
// home screen of the current mode, the pages pushed over it, the update card, the snack bars and
// the dialogs. The home screen is made afresh whenever the mode changes.
Item {
    id: root
    required property AppRoot app
    readonly property ThemeController theme: app.theme
    objectName: "ostrevane-app"

    Material.theme: app.themeData.dark ? Material.Dark : Material.Light
    Material.accent: app.themeData.primary

    Rectangle {
        anchors.fill: parent
        color: root.app.themeData.scaffoldBackground
    }

    Item {
        id: frame
        objectName: "windows-phone-frame"
        width: Math.min(root.width, 640)
        height: root.height
        anchors.horizontalCenter: parent.horizontalCenter

        AppThemeScope {
            anchors.fill: parent
            theme: root.theme.accentTheme

            GlobalAppUpdateHost {
                anchors.fill: parent
                overlay: root.app.update
                theme: root.theme
                bottomInset: root.app.updateBottomInset

                Loader {
                    id: home
                    objectName: "home-" + root.app.mode
                    anchors.fill: parent
                    // Keyed by the mode: a new mode builds its home screen from nothing.
                    sourceComponent: root.app.mode === "startup" ? startup
                                   : root.app.mode === "import" ? importHome : client
                }
                PageStack {
                    anchors.fill: parent
                    app: root.app
                }
            }

            SnackBarHost {
                anchors.fill: parent
                notifications: root.app.notifications
                themeData: root.app.themeData
                theme: root.theme
                bottomMargin: root.app.snackBottomMargin
            }
            DialogHost {
                anchors.fill: parent
                dialogs: root.app.dialogs
                theme: root.theme
            }
        }
    }

    Component {
        id: startup
        StartupScreen { theme: root.theme }
    }
    Component {
        id: importHome
        Loader {
            anchors.fill: parent
            Component.onCompleted: setSource("qrc:/ostrevane/import/ImportProfileScreen.qml", { app: root.app, theme: root.theme, popOnSuccess: false })
        }
    }
    Component {
        id: client
        OstrevaneShell { app: root.app; theme: root.theme }
    }

    // Back: Escape, the system's back key and the mouse's back button.
    Shortcut { sequences: ["Escape", StandardKey.Back]; onActivated: root.app.navigator.handleBack() }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onPressed: (mouse) => { mouse.accepted = root.app.navigator.handleBack() }
    }
}
