import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The link field: filled, a floating label, a leading link icon, the web-address keyboard with the
// done action. Only the user's edits reach the model; a pasted text is put in by the model.
Item {
    id: root
    required property ImportScreenModel model
    required property ThemeController theme
    required property AppThemeData themeData
    implicitHeight: 56
    readonly property bool raised: input.activeFocus || input.text.length > 0

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: root.themeData.fieldFill
        border.width: input.activeFocus ? 1.3 : 1
        border.color: input.activeFocus ? root.themeData.fieldFocusedBorder : root.themeData.fieldBorder
    }
    Text {
        id: lead
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        text: "\ue157"
        textFormat: Text.PlainText
        color: root.theme.mutedText
        font.family: "Material Icons"
        font.pixelSize: 20
    }
    Text {
        x: input.x
        y: root.raised ? 7 : (root.height - height) / 2
        text: "Ссылка подписки"
        textFormat: Text.PlainText
        color: input.activeFocus ? root.themeData.fieldFocusedBorder : root.theme.mutedText
        font.family: "Roboto"
        font.pixelSize: root.raised ? 11 : 15
        Behavior on y { NumberAnimation { duration: 120 } }
    }
    TextInput {
        id: input
        objectName: "import-link-field"
        x: lead.x + lead.width + 12
        y: 24
        width: root.width - x - 16
        clip: true
        readOnly: root.model.controlsBusy
        color: root.theme.text
        selectionColor: root.themeData.selectionBackground
        selectedTextColor: root.theme.text
        font.family: "Roboto"
        font.pixelSize: 15
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        EnterKey.type: Qt.EnterKeyDone
        onTextEdited: root.model.edit(text)
        onAccepted: root.model.submit()
        Connections {
            target: root.model
            function onLinkTextReplaced(text) {
                input.text = text
                input.cursorPosition = text.length
            }
        }
    }
}
