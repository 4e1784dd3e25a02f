import QtQuick
import Ostrevane.Ui 1.0

// The connect control: the classic instrument ring with its pressable disc, or under a tactile
// theme the material power button. `tapped` is the home screen's toggle; taps, presses and their
// acceptance are decided by the ring's controller.
Item {
    id: root
    required property ThemeController theme
    property real size: 180
    property int stage: 0
    property bool allowBusyTap: false
    signal tapped()

    readonly property real side: size + 38
    objectName: "powerRing"
    implicitWidth: side
    implicitHeight: side

    PowerRingController {
        id: ring
        stage: root.stage
        allowBusyTap: root.allowBusyTap
        onTapped: root.tapped()
        onPulseRestarted: pulse.restart()
    }

    NumberAnimation { id: pulse; target: painter; property: "pulse"; from: 0; to: 1; duration: 520 }

    Item {
        id: classic
        visible: !root.theme.tactile
        anchors.fill: parent

        PowerRingPainter {
            id: painter
            anchors.fill: parent
            accent: root.theme.accent
            secondary: root.theme.secondary
            tertiary: root.theme.tertiary
            borderColor: root.theme.border
            mutedText: root.theme.mutedText
            active: ring.active
            pressed: ring.pressed
            mesh: root.theme.mesh
        }

        Item {
            id: disc
            width: 0.49 * root.size
            height: width
            anchors.centerIn: parent
            anchors.verticalCenterOffset: ring.pressed ? 0.035 * height : 0
            scale: ring.pressed ? 0.89 : 1
            Behavior on scale { NumberAnimation { duration: 115; easing.type: Easing.OutCubic } }
            Behavior on anchors.verticalCenterOffset { NumberAnimation { duration: 115; easing.type: Easing.OutCubic } }

            PowerDisc {
                anchors.fill: parent
                anchors.margins: -shadowMargin
                shadowMargin: 60
                accent: root.theme.accent
                secondary: root.theme.secondary
                active: ring.active
                pressed: ring.pressed
                mesh: root.theme.mesh
                glow: ring.pressed ? 1 : 0
                Behavior on glow { NumberAnimation { duration: 90; easing.type: Easing.OutQuad } }
            }

            CircularProgress {
                visible: ring.connecting
                width: 0.3 * disc.width
                height: width
                anchors.centerIn: parent
                strokeWidth: 2.6
                color: root.theme.accent
                RotationAnimation on rotation { running: ring.connecting; from: 0; to: 360; duration: 1400; loops: Animation.Infinite }
            }

            Text {
                visible: !ring.connecting
                anchors.centerIn: parent
                text: "\ue8ac"
                textFormat: Text.PlainText
                font.family: "Material Icons"
                font.pixelSize: 0.43 * disc.width
                color: ring.pressed || ring.active ? "white" : Qt.rgba(root.theme.mutedText.r, root.theme.mutedText.g, root.theme.mutedText.b, 0.78)
                scale: ring.pressed ? 0.86 : 1
                Behavior on scale { NumberAnimation { duration: 115; easing.type: Easing.OutCubic } }
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: ring.pressClassic()
            onReleased: ring.release()
            onCanceled: ring.release()
            onClicked: ring.tap()
        }
    }

    Item {
        id: tactile
        visible: root.theme.tactile
        anchors.fill: parent
        readonly property int material: root.theme.material
        readonly property bool preview: material >= 3
        Accessible.role: Accessible.Button
        Accessible.name: ring.accessibleLabel

        TactilePowerFace {
            material: Math.max(0, tactile.material)
            width: (tactile.preview ? 0.97 : (tactile.material === 2 ? 0.99 : (tactile.material === 0 ? 0.96 : 0.86))) * root.side
            height: width
            anchors.centerIn: parent
            scale: (ring.pressed ? 0.94 : 1) * (tactile.material === 0 ? 1.12 : 1)
            Behavior on scale { NumberAnimation { duration: 115 } }
            Accessible.ignored: true
        }

        Repeater {
            model: tactile.material === 2 && ring.connected ? [1.7, 3.8, 5.9] : []
            CircularProgress {
                required property real modelData
                width: 0.68 * root.side
                height: width
                anchors.centerIn: parent
                rotation: modelData * 180 / Math.PI
                value: 0.16
                strokeWidth: 3
                roundCap: true
                color: "#B1FFEC"
                Accessible.ignored: true
            }
        }

        CircularProgress {
            visible: tactile.material === 1 || ring.busy
            width: 0.93 * root.side
            height: width
            anchors.centerIn: parent
            value: ring.busy ? -1 : (ring.connected ? 1 : 0)
            strokeWidth: ring.connected ? 3 : 1.2
            color: root.theme.accent
            trackColor: Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.16)
            RotationAnimation on rotation { running: ring.busy; from: 0; to: 360; duration: 1400; loops: Animation.Infinite }
        }

        Text {
            anchors.centerIn: parent
            text: "\ue8ac"
            textFormat: Text.PlainText
            font.family: "Material Icons"
            font.pixelSize: (tactile.preview ? 0.33 : 0.27) * root.side
            color: tactile.material === 4 ? root.theme.text : (tactile.preview ? "#FFF0CB" : root.theme.accent)
        }

        MouseArea {
            anchors.fill: parent
            onPressed: ring.pressTactile()
            onReleased: ring.release()
            onCanceled: ring.release()
            onClicked: ring.tap()
        }
    }
}
