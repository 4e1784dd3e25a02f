import QtQuick

Rectangle {
    color: "#2a6f97"

    Text {
        anchors.centerIn: parent
        text: "Ostrevane test module"
        textFormat: Text.PlainText
        color: "white"
    }
}
