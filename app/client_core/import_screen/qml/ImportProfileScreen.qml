import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/controls"

// Where the user adds a subscription or a tunnel profile: the link field (submitted by itself
// 150 ms after a whole activation link), the file and paste buttons, one progress line and one
// error line. Every decision is the model's; this file lays it out.
Item {
    id: screen
    required property AppRoot app
    required property ThemeController theme
    property bool popOnSuccess: false
    readonly property ImportScreenModel model: app.createImportScreen(popOnSuccess, screen)
    readonly property AppThemeData themeData: app.themeData
    objectName: "import-screen"

    Rectangle {
        anchors.fill: parent
        visible: !screen.theme.tactile
        color: "#020609"
    }
    Backdrop {
        id: ground
        anchors.fill: parent
        visible: screen.theme.tactile
        theme: screen.theme
    }

    // Title bar, with the back button when the screen was pushed as a page.
    Item {
        id: titleBar
        width: parent.width
        height: 56
        BackButton {
            id: back
            visible: screen.popOnSuccess
            theme: screen.theme
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            onTapped: screen.app.navigator.back()
        }
        Text {
            x: screen.popOnSuccess ? back.x + back.width + 12 : 22
            anchors.verticalCenter: parent.verticalCenter
            text: "OSTREVANE"
            textFormat: Text.PlainText
            color: screen.theme.text
            font.family: "Roboto"
            font.pixelSize: 20
            font.weight: 900
            font.letterSpacing: 1.5
        }
    }

    Flickable {
        id: scroll
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: Math.min(scroll.width - 44, 520)
            x: (scroll.width - width) / 2
            topPadding: 12
            spacing: 16

            ImportIllustration {
                app: screen.app
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(360, column.width)
            }

            GlassSurface {
                id: panel
                theme: screen.theme
                backdrop: screen.theme.tactile ? ground.backdrop : null
                width: column.width
                height: controls.height + 32

                Column {
                    id: controls
                    width: panel.width - 32
                    spacing: 12

                    LinkField {
                        id: field
                        width: parent.width
                        model: screen.model
                        theme: screen.theme
                        themeData: screen.themeData
                    }
                    GradientButton {
                        objectName: "import-primary-button"
                        width: parent.width
                        theme: screen.theme
                        enabled: !screen.model.controlsBusy
                        busy: screen.model.primaryIcon === "progress"
                        icon: screen.model.primaryIcon === "verified" ? "\ue8e8" : "\ue157"
                        label: screen.model.primaryLabel
                        onTapped: screen.model.submit()
                    }
                    Text {
                        objectName: "import-progress-line"
                        width: parent.width
                        visible: screen.model.showProgress
                        text: screen.model.progressText
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: screen.theme.mutedText
                        font.family: "Roboto"
                        font.pixelSize: 12
                    }
                    OrSeparator { width: parent.width; theme: screen.theme }
                    ImportActionButton {
                        objectName: "import-file-button"
                        width: parent.width
                        theme: screen.theme
                        enabled: !screen.model.controlsBusy
                        icon: "\ue2c8"
                        label: "Загрузить файл .conf"
                        detail: "Готовая конфигурация подключения"
                        onTapped: screen.model.pickFile()
                    }
                    ImportActionButton {
                        objectName: "import-paste-button"
                        width: parent.width
                        theme: screen.theme
                        enabled: !screen.model.controlsBusy
                        icon: "\ue14f"
                        label: "Вставить из буфера"
                        onTapped: screen.model.paste()
                    }
                    Text {
                        objectName: "import-error-line"
                        width: parent.width
                        visible: screen.model.hasError
                        text: screen.model.error
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: screen.themeData.error
                        font.family: "Roboto"
                        font.pixelSize: 12
                        lineHeight: 1.3
                    }
                }
            }
        }
    }
}
