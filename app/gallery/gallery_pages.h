#pragma once

#include <QDir>
#include <QStringList>

#include <vector>

#include "app/pastel_themes/accent_theme.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app::gallery {

using Themes = std::vector<AppAccentTheme>;

// Each page renders one kind of component for each of `themes` (or every code) into PNG files
// under `out`, and returns the paths it wrote. Everything is drawn with the same painters the
// items use.
QStringList RenderBackgrounds(const QDir& out, platform::paint::AssetImages& images, const Themes& themes);
QStringList RenderSurfaces(const QDir& out, platform::paint::AssetImages& images, const Themes& themes);
QStringList RenderChips(const QDir& out, platform::paint::AssetImages& images, const Themes& themes);
QStringList RenderFlags(const QDir& out);
QStringList RenderPowerRings(const QDir& out, platform::paint::AssetImages& images, const Themes& themes);

// Loads the QML compositions (theme chooser, power ring, glass card) in an offscreen window with
// the software renderer and grabs them, so the QML wiring is exercised as well.
QStringList RenderQmlScenes(const QDir& out, const Themes& themes);

// The home screen in each connection stage and with each subscription notice, over a scripted
// native side, in a classic and a tactile theme.
QStringList RenderHomeScenes(const QDir& out);

// The connection card, the "Локации" header and the location cards as the home screen places
// them, in the first classic and the first mesh theme of `themes` and each tactile one, each with
// an enlarged cut of the hero's location card and of a location row (so a badge's edges show).
QStringList RenderHomeCards(const QDir& out, const Themes& themes);

}  // namespace ostrevane::app::gallery
