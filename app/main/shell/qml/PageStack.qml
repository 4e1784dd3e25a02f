import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The pages pushed over the home screen, mirroring the navigator: each page is given `app` and
// `theme` besides its own initial properties.
StackView {
    id: stack
    required property AppRoot app
    objectName: "page-stack"
    visible: depth > 0
    background: null

    Connections {
        target: stack.app.navigator
        function onPushed(page, properties) {
            let initial = Object.assign({ app: stack.app, theme: stack.app.theme }, properties)
            stack.push(page, initial)
        }
        function onPopped() { stack.pop() }
    }
}
