import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The bottom sheet with the report of the last failed attempt; only the report scrolls.
Drawer {
    id: sheet
    required property ThemeController theme
    required property DiagnosticsSheetModel sheetModel
    objectName: "connection-details-drawer"
    edge: Qt.BottomEdge
    modal: true
    // Only the model opens the sheet (after a failed attempt): a drag from the window's bottom
    // edge would show an empty report. No drag margin keeps that closed while the open sheet
    // still closes by a drag down or a tap above it.
    dragMargin: 0
    // The report's own height, up to 86 % of the window; beyond that only the report scrolls.
    readonly property real naturalHeight: 32 + title.implicitHeight + 12 + report.implicitHeight
                                          + (failure.visible ? failure.implicitHeight + 8 : 0) + 8 + buttons.implicitHeight
    height: Math.min(naturalHeight, 0.86 * (parent ? parent.height : 800))
    onClosed: sheetModel.close()
    background: Rectangle {
        objectName: "connection-details-sheet"
        color: sheet.theme.surface
        radius: 22
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 22; color: parent.color }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        Text {
            id: title
            anchors.top: parent.top
            text: "Сведения о подключении"
            textFormat: Text.PlainText
            color: sheet.theme.text
            font.family: "Roboto"
            font.pixelSize: 18
            font.weight: Font.Black
        }
        Flickable {
            id: scroller
            objectName: "connection-details-scroll"
            anchors.top: title.bottom
            anchors.topMargin: 12
            anchors.bottom: failure.visible ? failure.top : buttons.top
            anchors.bottomMargin: 8
            width: parent.width
            contentHeight: report.implicitHeight
            clip: true
            TextEdit {
                id: report
                objectName: "connection-details-text"
                width: scroller.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: sheet.sheetModel.report
                color: sheet.theme.text
                font.family: "Roboto"
                font.pixelSize: 12
                DocumentLineHeight { document: report.textDocument; factor: 1.45 }
            }
        }
        Text {
            id: failure
            anchors.bottom: buttons.top
            anchors.bottomMargin: 8
            visible: sheet.sheetModel.copyFailed
            width: parent.width
            wrapMode: Text.Wrap
            text: "Не удалось скопировать сведения. Попробуйте ещё раз."
            textFormat: Text.PlainText
            color: sheet.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 13
        }
        Flow {
            id: buttons
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: 8
            layoutDirection: Qt.RightToLeft
            // Right to left: the close button comes first so that "copy, close" reads left to right.
            Button {
                objectName: "connection-details-close"
                flat: true
                font.capitalization: Font.MixedCase
                text: "Закрыть"
                Material.foreground: sheet.theme.text
                onClicked: sheet.close()
            }
            Button {
                id: copyButton
                objectName: "connection-details-copy"
                flat: true
                font.capitalization: Font.MixedCase
                text: sheet.sheetModel.copied ? "Скопировано" : "Копировать"
                Material.foreground: sheet.theme.text
                contentItem: Row {
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: sheet.sheetModel.copied ? "\ue876" : "\ue14d"
                        textFormat: Text.PlainText
                        font.family: "Material Icons"
                        font.pixelSize: 18
                        color: sheet.theme.text
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: copyButton.text
                        textFormat: Text.PlainText
                        font.family: "Roboto"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: sheet.theme.text
                    }
                }
                onClicked: sheet.sheetModel.copy()
            }
        }
    }
}
