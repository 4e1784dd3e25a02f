#pragma once

#include <QList>

#include "app/pastel_themes/app_palette.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

// One shadow of the palette's shadow colour at 0.05, offset (0, 10), blur 18.
QList<platform::paint::BoxShadow> SoftShadows(const AppPalette& palette);
// One shadow of the palette's shadow colour at 0.24, offset (0, 26), blur 70.
QList<platform::paint::BoxShadow> DeepShadows(const AppPalette& palette);

}  // namespace ostrevane::app
