import QtQuick
import QtQuick.Shapes

// An indeterminate circular progress indicator with a given stroke: a three-quarter arc turning
// once a second.
Item {
    id: root
    property real stroke: 3
    property color color: "white"

    Shape {
        anchors.fill: parent
        antialiasing: true
        RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: root.visible }
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.width / 2; centerY: root.height / 2
                radiusX: (root.width - root.stroke) / 2; radiusY: (root.height - root.stroke) / 2
                startAngle: 0; sweepAngle: 270
            }
        }
    }
}
