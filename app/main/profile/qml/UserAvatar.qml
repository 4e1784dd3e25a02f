import QtQuick

// The account's initials in a 54 × 54 light box.
Rectangle {
    property string initials
    width: 54
    height: 54
    radius: 20
    color: "#FFFDF8"
    Text {
        anchors.centerIn: parent
        text: parent.initials
        textFormat: Text.PlainText
        color: "#121417"
        font.family: "Roboto"
        font.pixelSize: 20
        font.weight: 900
    }
}
