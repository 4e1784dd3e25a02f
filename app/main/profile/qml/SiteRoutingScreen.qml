import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/controls"

// "Сайты без VPN": the editor of site routing. The body shows the load in progress, its failure
// with "Повторить", a build without site routing, or the list over the save button. Every control
// is enabled exactly when the model would take the action; the page closes itself after a save.
Rectangle {
    id: page
    required property AppRoot app
    required property ThemeController theme
    required property SettingsScreenModel settings
    readonly property SiteRoutingScreenModel model: settings.createSiteRoutingModel(page)
    readonly property SiteRoutingController routing: model.controller
    objectName: "site-routing-screen"
    color: theme.background

    // A page takes every press and the hover, so nothing under it reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }

    Connections {
        target: page.model
        function onFieldCleared() { field.text = "" }
    }

    Item {
        id: titleBar
        width: parent.width
        height: 56
        BackButton {
            id: back
            objectName: "site-routing-back"
            x: 12
            theme: page.theme
            anchors.verticalCenter: parent.verticalCenter
            onTapped: page.app.navigator.handleBack()
        }
        Text {
            x: back.x + back.width + 12
            width: parent.width - x - 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Сайты без VPN"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 1.15
            color: page.theme.text
            font.family: "Roboto"
            font.pixelSize: 20
            font.weight: 800
        }
    }

    CyberBackground {
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        theme: page.theme

        // Loading.
        Column {
            visible: page.model.body === "loading"
            anchors.centerIn: parent
            spacing: 16
            ProgressRing {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36; height: 36
                stroke: 3
                color: page.theme.accent
            }
            Text {
                text: "Загружаем настройки сайтов…"
                textFormat: Text.PlainText
                color: page.theme.text
                font.family: "Roboto"
                font.pixelSize: 14
            }
        }

        // The load failed.
        Column {
            visible: page.model.body === "failed"
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 16
            Text {
                objectName: "site-routing-load-error"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.model.failureText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.theme.text
                font.family: "Roboto"
                font.pixelSize: 14
            }
            OutlinedButton {
                objectName: "site-routing-retry"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Повторить"
                onTapped: page.model.retry()
            }
        }

        // A build without site routing.
        Text {
            visible: page.model.body === "unsupported"
            objectName: "site-routing-unsupported"
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: "Эта сборка не умеет применять исключения сайтов. Настройки недоступны."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: page.theme.text
            font.family: "Roboto"
            font.pixelSize: 14
        }

        Flickable {
            id: scroller
            visible: page.model.body === "ready"
            anchors.top: parent.top
            anchors.bottom: bottomArea.top
            width: parent.width
            contentHeight: list.height + 8 + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                x: 16
                y: 8
                width: scroller.width - 32
                spacing: 0

                Text {
                    width: parent.width
                    text: "Когда VPN включён, выбранные домены подключаются напрямую. Остальные домены используют VPN. Для приложений из списка «Приложения без VPN» действуют их исключения."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeight: 1.4
                    color: page.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 14
                }
                SiteRoutingSwitchRow {
                    width: parent.width
                    theme: page.theme
                    key: "site-routing-enabled"
                    title: "Использовать исключения"
                    checked: page.routing.enabled
                    enabled: page.model.switchable
                    onToggled: (on) => page.routing.setEnabled(on)
                }
                SiteRoutingSwitchRow {
                    width: parent.width
                    theme: page.theme
                    key: "site-routing-russian"
                    title: "Сайты .ru, .рф и .su"
                    subtitle: "Домен и его поддомены"
                    checked: page.routing.bypassRussianDomains
                    enabled: page.model.editable
                    onToggled: (on) => page.routing.setBypassRussianDomains(on)
                }
                Text {
                    visible: page.model.lockdownNote
                    width: parent.width
                    text: "Блокировка прямого подключения не позволяет применить исключения сайтов."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 12
                }
                Item { width: 1; height: 12 }
                Text {
                    text: "Ваши домены"
                    textFormat: Text.PlainText
                    color: page.theme.text
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.weight: 800
                }
                Item { width: 1; height: 8 }

                // The domain field: label, field, then its error or its help line.
                Text {
                    text: "Домен или ссылка"
                    textFormat: Text.PlainText
                    color: page.routing.hasInputError ? "#DF5A3F" : page.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 12
                    font.weight: 700
                }
                TextField {
                    id: field
                    objectName: "site-routing-domain-input"
                    width: parent.width
                    enabled: page.model.editable
                    placeholderText: "example.com или https://пример.рф"
                    color: page.theme.text
                    placeholderTextColor: page.theme.mutedText
                    Material.accent: page.routing.hasInputError ? "#DF5A3F" : page.theme.accent
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    EnterKey.type: Qt.EnterKeyDone
                    selectByMouse: true
                    onTextEdited: page.model.setFieldText(text)
                    onAccepted: page.model.addDomain()
                }
                Text {
                    objectName: "site-routing-input-error"
                    visible: page.routing.hasInputError
                    width: parent.width
                    text: page.routing.inputError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    color: "#DF5A3F"
                    font.family: "Roboto"
                    font.pixelSize: 12
                }
                Text {
                    visible: !page.routing.hasInputError
                    width: parent.width
                    text: "Из ссылки добавится только домен. Исключение включает его поддомены."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: page.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 12
                }
                Item {
                    width: parent.width
                    height: 44
                    TextButton {
                        objectName: "site-routing-add"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "\ue145"
                        busy: page.routing.adding
                        label: "Добавить"
                        enabled: page.model.editable
                        onTapped: page.model.addDomain()
                    }
                }

                Text {
                    objectName: "site-routing-empty"
                    visible: page.routing.domainCount === 0
                    width: parent.width
                    text: "Ваш список пуст. Добавьте домен, например example.com."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.theme.mutedText
                    font.family: "Roboto"
                    font.pixelSize: 14
                }
                Item {
                    visible: page.routing.domainCount > 0
                    width: parent.width
                    height: 40
                    TextButton {
                        objectName: "site-routing-clear"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Очистить список"
                        enabled: page.model.editable
                        onTapped: page.routing.clearDomains()
                    }
                }
                Column {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: page.model.rows
                        SiteRoutingDomainRow {
                            required property var modelData
                            width: list.width
                            theme: page.theme
                            ascii: modelData.ascii
                            display: modelData.display
                            subtitle: modelData.subtitle
                            editable: page.model.editable
                            onRemove: (ascii) => page.routing.removeDomain(ascii)
                        }
                    }
                }
                Item { width: 1; height: 8; visible: page.model.reloading }
                ProgressBar {
                    visible: page.model.reloading
                    width: parent.width
                    indeterminate: true
                }
            }
        }

        Column {
            id: bottomArea
            visible: page.model.body === "ready"
            x: 16
            width: parent.width - 32
            anchors.bottom: parent.bottom
            topPadding: 8
            bottomPadding: 12
            spacing: 8
            Text {
                objectName: "site-routing-error"
                visible: page.routing.hasError
                width: parent.width
                text: page.routing.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.3
                color: page.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 12
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Item {
                id: saveButton
                objectName: "site-routing-save"
                width: parent.width
                height: 52
                enabled: page.model.canSubmit
                opacity: enabled || page.routing.saving ? 1 : 0.5
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: page.theme.buttonGradient[0] }
                        GradientStop { position: 0.5; color: page.theme.buttonGradient[1] }
                        GradientStop { position: 1; color: page.theme.buttonGradient[2] }
                    }
                }
                ProgressRing {
                    visible: page.routing.saving
                    anchors.centerIn: parent
                    width: 20; height: 20
                    stroke: 2
                    color: "white"
                }
                Text {
                    visible: !page.routing.saving
                    anchors.centerIn: parent
                    text: page.model.saveLabel
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: "Roboto"
                    font.pixelSize: 15
                    font.weight: 800
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        field.focus = false
                        page.forceActiveFocus()
                        page.model.save()
                    }
                }
                Accessible.role: Accessible.Button
                Accessible.name: page.routing.saving ? "Сохраняем" : page.model.saveLabel
            }
        }
    }

    // A text button with an optional leading icon (a small ring while busy).
    component TextButton: Item {
        id: button
        property string icon
        property string label
        property bool busy: false
        signal tapped()
        width: content.width + 24
        height: 40
        opacity: enabled ? 1 : 0.45
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            ProgressRing {
                visible: button.busy
                anchors.verticalCenter: parent.verticalCenter
                width: 16; height: 16
                stroke: 2
                color: page.theme.accent
            }
            Text {
                visible: !button.busy && button.icon.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: button.icon
                textFormat: Text.PlainText
                color: page.theme.accent
                font.family: "Material Icons"
                font.pixelSize: 18
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textFormat: Text.PlainText
                color: page.theme.accent
                font.family: "Roboto"
                font.pixelSize: 14
                font.weight: 700
            }
        }
        MouseArea { anchors.fill: parent; onClicked: button.tapped() }
        Accessible.role: Accessible.Button
        Accessible.name: label
    }

    // An outlined button.
    component OutlinedButton: Item {
        id: outlined
        property string label
        signal tapped()
        width: caption.width + 40
        height: 42
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.width: 1
            border.color: page.theme.border
        }
        Text {
            id: caption
            anchors.centerIn: parent
            text: outlined.label
            textFormat: Text.PlainText
            color: page.theme.accent
            font.family: "Roboto"
            font.pixelSize: 14
            font.weight: 700
        }
        MouseArea { anchors.fill: parent; onClicked: outlined.tapped() }
        Accessible.role: Accessible.Button
        Accessible.name: label
    }
}
