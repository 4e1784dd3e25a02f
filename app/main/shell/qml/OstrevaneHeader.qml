import QtQuick
import Ostrevane.Ui 1.0

// A screen title 54 high, with an optional settings button after it.
Item {
    id: root
    required property ThemeController theme
    property string title
    property Item settingsButton: null
    height: 54
    onSettingsButtonChanged: if (settingsButton) settingsButton.parent = trailing

    Text {
        objectName: "header-title"
        width: root.width - trailing.width
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.theme.text
        font.family: "Roboto"
        font.pointSize: 24.5 * root.theme.pointsPerPixel
        font.weight: 900
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
