#pragma once

#include <QDir>
#include <QStringList>

#include "platform/paint/asset_images.h"

namespace ostrevane::app::gallery {

// Each page renders one kind of component for every theme (or every code) into PNG files under
// `out`, and returns the paths it wrote. Everything is drawn with the same painters the items use.
QStringList RenderBackgrounds(const QDir& out, platform::paint::AssetImages& images);
QStringList RenderSurfaces(const QDir& out, platform::paint::AssetImages& images);
QStringList RenderChips(const QDir& out, platform::paint::AssetImages& images);
QStringList RenderFlags(const QDir& out);
QStringList RenderPowerRings(const QDir& out, platform::paint::AssetImages& images);

// Loads the QML compositions (theme chooser, power ring, glass card) in an offscreen window with
// the software renderer and grabs them, so the QML wiring is exercised as well.
QStringList RenderQmlScenes(const QDir& out);

// The home screen in each connection stage and with each subscription notice, over a scripted
// native side, in a classic and a tactile theme.
QStringList RenderHomeScenes(const QDir& out);

}  // namespace ostrevane::app::gallery
