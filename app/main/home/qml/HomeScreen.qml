import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/main"
import "qrc:/ostrevane/surfaces"

// The first tab: the connection card, the "Локации" header with its two buttons, the preparation
// notice, the location groups (or the empty notice), and the floating renewal notice. All state
// and every decision live in `model`; `snackRequested` is forwarded to the frame's snack bar.
//
// The keys (objectName) tests drive and read, stable:
//   homeScreen, homeList                     the screen and its scrolling list
//   home-title, locations-header             the "Ostrevane" header and the "Локации" section header
//   powerRing                                the power ring (tap: connect / disconnect; `stage`)
//   connection-title, connection-detail      the hero's stage title and detail line (`text`)
//   connection-traffic                       the counters "↓ … ↑ …", shown while the tunnel is up
//   hero-location-card, hero-route-card      the two status cards (`value`, `note`)
//   hero-location-flag                       the location card's flag badge
//   connection-error-details                 opens the diagnostics sheet (shown on an error)
//   connection-details-drawer                the diagnostics sheet's drawer
//   connection-details-sheet, -text, -copy, -close   the diagnostics sheet
//   refresh-servers, ping-button             "Обновить" and "Пинг" (the latency batch)
//   subscription-card:<group id>             a group card ("awg2:<subscription id>", "manual:<profile id>")
//   subscription-toggle:, subscription-menu:, subscription-remove:, subscription-expiry:,
//   subscription-account:<group id>          its collapse button, menu, menu entry, expiry line, account button
//   subscription-toggle-tip:, subscription-menu-tip:<group id>   the two buttons' tooltips
//   subscription-location:<profile id>       a location row (tap: select); inside it location-flag,
//                                            location-title, latency-value and latency-label
//   subscription-renewal-notice, subscription-renewal-action, subscription-preparation-status,
//   empty-locations-notice                   the notices
//   removal-dialog, removal-cancel, removal-confirm   the removal question
Item {
    id: screen
    required property ThemeController theme
    required property HomeScreenModel model
    // The root view's model when the frame hosts the screen (its services carry the snack bars).
    property var app: null
    // The update banner's reserved height (the frame's update card when hosted).
    property real bottomReserve: app && app.update ? app.update.reservedHeight : 0
    property real bottomInset: 0
    // The frame's bottom navigation over the screen's lower edge: the renewal notice floats above it.
    readonly property real navigationInset: app ? app.updateBottomInset : 0
    signal snackRequested(string text)

    objectName: "homeScreen"
    readonly property bool reference: theme.tactile && theme.material !== 1

    Connections {
        target: screen.model
        function onSnackRequested(text) {
            if (screen.app && screen.app.notifications) screen.app.notifications.enqueue(text, true)
            screen.snackRequested(text)
        }
        function onDiagnosticsRequested() { diagnosticsSheet.open() }
    }

    CyberBackground {
        anchors.fill: parent
        theme: screen.theme

        Flickable {
            id: scroller
            objectName: "homeList"
            anchors.fill: parent
            contentHeight: list.implicitHeight + screen.bottomInset + 92 + screen.bottomReserve
                           + (screen.model.noticeShown ? 120 : 0)
            clip: true

            Column {
                id: list
                x: 16
                y: 12
                width: scroller.width - 32
                spacing: 14

                // On reference-layout themes the connection card paints the title itself.
                OstrevaneHeader {
                    objectName: "home-title"
                    visible: !screen.reference
                    width: list.width
                    theme: screen.theme
                    title: "Ostrevane"
                }

                ConnectionHero {
                    theme: screen.theme
                    model: screen.model
                    width: list.width
                    screenWidth: screen.width
                    screenHeight: screen.height
                }

                SectionHeader {
                    objectName: "locations-header"
                    width: list.width
                    theme: screen.theme
                    title: "Локации"
                    trailing: Row {
                        spacing: 8
                        HeaderButton {
                            objectName: "refresh-servers"
                            theme: screen.theme
                            width: screen.reference ? 100 : 108
                            height: 42
                            icon: "\ue5d5"
                            surfaceRole: 4  // pill
                            surfaceRadius: 22
                            label: busy ? "Обновляем" : "Обновить"
                            busy: screen.model.refreshBusy
                            onPressed: screen.model.refreshServers()
                        }
                        HeaderButton {
                            id: pingButton
                            objectName: "ping-button"
                            theme: screen.theme
                            width: screen.reference ? 90 : 112
                            height: 44
                            icon: screen.theme.tactile && (screen.theme.material === 3 || screen.theme.material === 4)
                                  ? "\ue202" : (screen.theme.tactile && screen.theme.material === 5 ? "\ue63e" : "\ue9e4")
                            label: "Пинг"
                            surfaceRole: 5  // bluePill
                            surfaceRadius: 23
                            glowIcon: true
                            busy: screen.model.pinging
                            active: screen.model.pingEnabled
                            onPressed: screen.model.refreshPing()
                            PlainToolTip {
                                visible: pingHover.hovered
                                text: "Пинг до входного сервера без отключения VPN"
                            }
                            HoverHandler { id: pingHover }
                        }
                    }
                }

                SubscriptionPreparationNotice {
                    visible: screen.model.showsProgress
                    width: list.width
                    theme: screen.theme
                    text: screen.model.progressText
                }

                Repeater {
                    model: screen.model.groups
                    SubscriptionLocationsCard {
                        width: list.width
                        theme: screen.theme
                        home: screen.model
                    }
                }

                EmptyLocationsNotice {
                    visible: screen.model.showsEmptyNotice
                    width: list.width
                    theme: screen.theme
                }
            }
        }

        SubscriptionRenewalNotice {
            visible: screen.model.noticeShown
            theme: screen.theme
            model: screen.model
            x: 16
            width: parent.width - 32
            y: parent.height - height - 16 - screen.bottomInset - screen.navigationInset - screen.bottomReserve
        }
    }

    Dialog {
        id: removal
        objectName: "removal-dialog"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        modal: true
        visible: screen.model.dialogOpen
        title: screen.model.dialogTitle
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        property int answer: -1
        onAboutToShow: answer = -1
        background: Rectangle { color: screen.theme.surface; radius: 22; border.color: screen.theme.border }
        header: Label {
            text: removal.title
            textFormat: Text.PlainText
            padding: 22
            bottomPadding: 0
            color: screen.theme.text
            font.family: "Roboto"
            font.pixelSize: 18
            font.weight: Font.Black
        }
        onClosed: screen.model.answerDialog(answer)
        Label {
            width: removal.availableWidth
            text: screen.model.dialogText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: screen.theme.text
        }
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "removal-cancel"
                text: "Отмена"
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: { removal.answer = 0; removal.close() }
            }
            Button {
                objectName: "removal-confirm"
                text: "Удалить"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: "#DF5A3F"
                onClicked: { removal.answer = 1; removal.close() }
            }
        }
    }

    // A sheet asked for before the screen was shown opens with it.
    Component.onCompleted: if (model.diagnostics.open) Qt.callLater(diagnosticsSheet.open)

    ConnectionDiagnosticsSheet {
        id: diagnosticsSheet
        theme: screen.theme
        sheetModel: screen.model.diagnostics
        width: screen.width
    }
}
