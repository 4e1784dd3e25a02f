import QtQuick
import Ostrevane.Ui 1.0

// One tab of the frame: the screen registered under `name`, given `app`, `theme` and its model,
// or the placeholder while none is registered.
Item {
    id: root
    required property AppRoot app
    required property ThemeController theme
    required property string name
    required property Component placeholder

    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: {
            const page = root.app.screenPage(root.name)
            if (page.toString().length === 0) {
                sourceComponent = root.placeholder
                return
            }
            setSource(page, { app: root.app, theme: root.theme, model: root.app.createScreenModel(root.name, loader) })
        }
    }
}
