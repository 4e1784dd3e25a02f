#pragma once

#include <QColor>
#include <QList>

#include <optional>

#include "app/pastel_themes/accent_theme.h"
#include "app/tactile_material/tactile_theme.h"

namespace ostrevane::app {

enum class Brightness { light, dark };

// What every view reads instead of the theme data: built afresh for a theme and a brightness.
struct AppPalette {
  QColor background;    // plain screen background
  QColor surface;       // opaque fill of panels, notices, tiles, headers, sheets
  QColor glass;         // fill of glass cards and rows (translucent in classic themes)
  QColor text;
  QColor mutedText;
  QColor border;        // one-pixel borders
  QColor tile;          // small tiles, flag badges, unselected chips
  QColor selectedTile;  // a selected chip or row
  QColor accent;
  QColor secondary;
  QColor tertiary;
  QColor accentSoft;
  QColor shadow;        // base colour of the shadow presets
  QList<QColor> backgroundGradient;
  QList<QColor> heroGradient;
  QList<QColor> buttonGradient;
  bool mesh = false;
  std::optional<TactileTheme> tactile;  // absent for classic themes

  // Three-colour linear gradients of cards, rows and selections.
  QList<QColor> surfaceGradient() const;
  QList<QColor> rowGradient() const;
  QList<QColor> selectionGradient() const;
};

// The palette of `theme` under `brightness`. Tactile themes ignore the brightness.
AppPalette PaletteOf(AppAccentTheme theme, Brightness brightness);

}  // namespace ostrevane::app
