#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "app/pastel_themes/accent_theme.h"
#include "app/tactile_material/tactile_theme.h"

namespace ostrevane::app {

// The constant colours of one accent theme.
struct AppAccentSpec {
  std::optional<TactileMaterial> material;  // absent for the twelve classic themes
  QString label;
  QColor primary;
  QColor secondary;
  QColor tertiary;
  QColor soft;
  QList<QColor> lightBackground;
  QList<QColor> darkBackground;
  QList<QColor> heroGradient;
  std::optional<QList<QColor>> buttonColors;  // only the four mesh themes have one
  // The background carries two soft radial glows and cards use gradients.
  bool mesh = false;

  // `buttonColors` when present, else primary, secondary, tertiary.
  QList<QColor> buttonGradient() const;
  // primary, secondary.
  QList<QColor> markGradient() const;
};

// The spec of `theme`: a fixed table in code.
const AppAccentSpec& AccentSpecOf(AppAccentTheme theme);

}  // namespace ostrevane::app
