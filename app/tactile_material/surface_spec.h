#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <variant>

#include "app/tactile_material/tactile_theme.h"

namespace ostrevane::app {

// The parameters every tactile card, tile, pill and panel asks its material surface for.
struct SurfaceOptions {
  qreal radius = 18;
  CrystalSurfaceRole role = CrystalSurfaceRole::panel;
  bool selected = false;
  // Alternates the tone of neighbouring rows.
  int variant = 0;
};

// The crystal panel: a cushion inside a nine-slice crystal frame.
struct CrystalPanelSurface {
  qreal radius = 18;
  friend bool operator==(const CrystalPanelSurface&, const CrystalPanelSurface&) = default;
};

// A measured cut of one image stretched into the box.
struct CrystalRasterSurface {
  QString assetName;
  QRectF sourceRect;
  friend bool operator==(const CrystalRasterSurface&, const CrystalRasterSurface&) = default;
};

struct FluffySurface {
  qreal radius = 18;
  CrystalSurfaceRole role = CrystalSurfaceRole::panel;
  bool selected = false;
  friend bool operator==(const FluffySurface&, const FluffySurface&) = default;
};

// The plush subscription card (always radius 22).
struct FluffySubscriptionSurface {
  qreal radius = 22;
  friend bool operator==(const FluffySubscriptionSurface&, const FluffySubscriptionSurface&) = default;
};

// The satin cushion: a plain box with a nine-slice cushion image, tinted while selected.
struct SatinSurface {
  qreal radius = 18;
  bool selected = false;
  friend bool operator==(const SatinSurface&, const SatinSurface&) = default;
};

// Nature, paper and leather surfaces, painted by the preview material painter.
struct PreviewMaterialSurface {
  TactileTheme theme{TactileMaterial::nature};
  CrystalSurfaceRole role = CrystalSurfaceRole::panel;
  qreal radius = 18;
  bool selected = false;
  int variant = 0;
  friend bool operator==(const PreviewMaterialSurface&, const PreviewMaterialSurface&) = default;
};

struct SurfaceSpec {
  std::variant<CrystalPanelSurface, CrystalRasterSurface, FluffySurface, FluffySubscriptionSurface, SatinSurface,
               PreviewMaterialSurface>
      kind;
  friend bool operator==(const SurfaceSpec&, const SurfaceSpec&) = default;
};

// The crystal image of a role other than panel, by name (crystal rows alternate by the parity of
// `variant`: odd pink, even blue; a selected row is mint).
std::string_view CrystalImageFor(CrystalSurfaceRole role, bool selected, int variant);

// The clip outline some surfaces give their content: the box's rounded rectangle of the
// surface's radius (plush subscription and preview surfaces); absent for the others.
std::optional<qreal> SurfaceClipRadius(const SurfaceSpec& spec);

}  // namespace ostrevane::app
