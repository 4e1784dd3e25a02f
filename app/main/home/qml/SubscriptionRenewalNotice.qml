import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The floating banner for a subscription that has ended or ends within a day.
Item {
    id: notice
    required property ThemeController theme
    required property HomeScreenModel model
    readonly property color tone: model.noticeExpired ? (theme.tactile ? "#B02C49" : "#DF5A3F")
                                                      : (theme.tactile ? "#93600D" : "#F4A51C")
    readonly property bool stacked: width < 240

    objectName: "subscription-renewal-notice"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: model.noticeTitle
    implicitHeight: column.implicitHeight + 24

    TactileSurface {
        visible: notice.theme.tactile
        anchors.fill: parent
        material: Math.max(0, notice.theme.material)
        role: 0
        radius: 15
    }
    Rectangle {
        visible: !notice.theme.tactile
        anchors.fill: parent
        radius: 15
        color: Qt.tint(notice.theme.surface, Qt.rgba(notice.tone.r, notice.tone.g, notice.tone.b, 0.1))
        border.color: Qt.rgba(notice.tone.r, notice.tone.g, notice.tone.b, 0.55)
    }

    Column {
        id: column
        x: 14; y: 12
        width: parent.width - 28
        spacing: 6
        Row {
            spacing: 8
            width: parent.width
            Text {
                text: notice.model.noticeExpired ? "\ue000" : "\ue8b5"
                textFormat: Text.PlainText
                font.family: "Material Icons"
                font.pixelSize: 20
                color: notice.tone
            }
            Text {
                width: parent.width - 28
                text: notice.model.noticeTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: notice.theme.text
                font.family: "Roboto"
                font.pixelSize: 14
                font.weight: Font.Black
            }
        }
        Text {
            visible: notice.model.noticeDetail.length > 0
            width: parent.width
            text: notice.model.noticeDetail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: notice.theme.mutedText
            font.family: "Roboto"
            font.pixelSize: 12
        }
        Flow {
            width: parent.width
            spacing: 6
            layoutDirection: Qt.LeftToRight
            Text {
                width: notice.stacked ? parent.width : parent.width - renew.width - 6
                height: renew.height
                verticalAlignment: Text.AlignVCenter
                text: notice.model.serviceHost
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: notice.theme.mutedText
                font.family: "Roboto"
                font.pixelSize: 12
            }
            Item { visible: notice.stacked; width: parent.width - renew.width - 6; height: 1 }
            Button {
                id: renew
                font.capitalization: Font.MixedCase
                objectName: "subscription-renewal-action"
                text: "Продлить"
                Material.background: notice.tone
                Material.foreground: "white"
                onClicked: notice.model.openAccount()
            }
        }
    }
}
