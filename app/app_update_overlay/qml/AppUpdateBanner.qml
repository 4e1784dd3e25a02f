import QtQuick
import Ostrevane.Ui 1.0

// The update card while an update is offered; a change of stage cross-fades over 260 ms (the new
// card eases out, the old one eases in).
Item {
    id: banner
    required property UpdateOverlay overlay
    required property ThemeController theme
    height: card.height
    objectName: "update-banner"

    property int shownStage: overlay.stage
    AppUpdateCard {
        id: card
        width: banner.width
        overlay: banner.overlay
        theme: banner.theme
        opacity: banner.overlay.shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 260; easing.type: banner.overlay.shown ? Easing.OutCubic : Easing.InCubic } }
    }
    // Stage changes: fade the card out and back in over the same time.
    SequentialAnimation {
        id: restage
        NumberAnimation { target: card; property: "contentOpacity"; to: 0; duration: 130; easing.type: Easing.InCubic }
        NumberAnimation { target: card; property: "contentOpacity"; to: 1; duration: 130; easing.type: Easing.OutCubic }
    }
    onShownStageChanged: if (overlay.shown) restage.restart()
}
