import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The confirmation dialog: modal, a cancel and a destructive button. Escape or a tap outside
// answers as cancel. Queued requests follow one another in the same dialog.
Item {
    id: host
    required property AppDialogs dialogs
    required property ThemeController theme

    Connections {
        target: host.dialogs
        function onChanged() { if (host.dialogs.open) dialog.open(); else dialog.close() }
    }
    Component.onCompleted: if (host.dialogs.open) dialog.open()

    Dialog {
        id: dialog
        objectName: "app-dialog"
        modal: true
        anchors.centerIn: parent
        width: Math.min(host.width - 48, 400)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: host.dialogs.title
        // Cancel, Escape and a tap outside close it unanswered: that answers "no".
        onClosed: if (host.dialogs.open) host.dialogs.answer(false)
        background: Rectangle { radius: 22; color: host.theme.surface; border.width: 1; border.color: host.theme.border }
        // The style's title label would take markup in the title for rich text.
        header: Label {
            text: dialog.title
            textFormat: Text.PlainText
            visible: text.length > 0
            elide: Label.ElideRight
            padding: 24
            bottomPadding: 0
            color: host.theme.text
            font.family: "Roboto"
            font.pixelSize: 18
            font.weight: Font.Black
        }
        contentItem: Text {
            text: host.dialogs.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: host.theme.text
            font.family: "Roboto"
            font.pixelSize: 14
        }
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "app-dialog-cancel"
                text: host.dialogs.cancelLabel
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "app-dialog-confirm"
                text: host.dialogs.confirmLabel
                flat: true
                Material.foreground: "#DF5A3F"
                onClicked: { host.dialogs.answer(true) }
            }
        }
    }
}
