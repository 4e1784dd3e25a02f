#pragma once

#include <QRgb>

#include "app/pastel_themes/accent_theme.h"
#include "app/pastel_themes/app_palette.h"

namespace ostrevane::app {

// The colour scheme generated from a theme's seed colour (its primary) in one brightness. The
// table is precomputed by scheme/generate.mjs and committed; the field order is the script's.
struct SeedScheme {
  QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
  QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QRgb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QRgb error, onError, errorContainer, onErrorContainer;
  QRgb surface, onSurface, surfaceVariant, onSurfaceVariant;
  QRgb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  QRgb outline, outlineVariant, shadow, scrim;
  QRgb inverseSurface, inverseOnSurface, inversePrimary, surfaceTint;
};

const SeedScheme& SeedSchemeOf(AppAccentTheme theme, Brightness brightness);

}  // namespace ostrevane::app
