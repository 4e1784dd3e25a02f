import QtQuick
import QtQuick.Controls.Material
import Ostrevane.Ui 1.0

// The pages pushed over the home screen, mirroring the navigator: each page is given `app` and
// `theme` besides its own initial properties.
StackView {
    id: stack
    required property AppRoot app
    objectName: "page-stack"
    // Shown while it holds a page or plays a page's exit. Not bound to depth: Qt 6.4 does not
    // notify depth or empty when clear() runs a transition.
    visible: currentItem !== null || busy
    background: null

    Connections {
        target: stack.app.navigator
        function onPushed(page, properties) {
            let initial = Object.assign({ app: stack.app, theme: stack.app.theme }, properties)
            stack.push(page, initial)
        }
        // A StackView never pops its last item: the last page is cleared away, with the same
        // transition, or it would stay on screen while the navigator holds no page.
        function onPopped() {
            if (stack.depth > 1)
                stack.pop()
            else
                stack.clear(StackView.PopTransition)
        }
    }
}
