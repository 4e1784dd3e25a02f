import QtQuick
import Ostrevane.Ui 1.0
import "qrc:/ostrevane/surfaces"
import "qrc:/ostrevane/controls"

// Shown while the stored library is being read: the background and a 30 × 30 progress ring.
CyberBackground {
    id: root
    objectName: "startup-screen"
    ProgressRing {
        anchors.centerIn: parent
        width: 30; height: 30
        stroke: 3
        color: root.theme.accent
    }
}
