#pragma once

#include <memory>

#include "app/tactile_material/surface_painter.h"
#include "app/tactile_material/surface_spec.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

// The painter of any material surface the tactile themes ask for. It lives as long as the box
// that paints with it.
std::unique_ptr<SurfacePainter> CreateSurfacePainter(const SurfaceSpec& spec, platform::paint::AssetImages& images);

}  // namespace ostrevane::app
