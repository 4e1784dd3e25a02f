/*
 * Builds the palette every view reads from a theme's spec. Classic themes get a dark or a light
 * recipe chosen by brightness, while tactile themes take their colours from a TactileTheme of the
 * spec's material and ignore brightness. Most fills tint a base colour with a spec colour at a
 * small alpha through At and Over, so they stay close to the base. PaletteOf then copies the
 * spec's secondary, tertiary, hero and button colours onto every palette. The three gradient
 * methods read fields already set, so they need a palette built by PaletteOf.
 */
#include "app/pastel_themes/app_palette.h"

#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/color_math.h"

namespace ostrevane::app {
namespace {

const QColor kWhite = Argb(0xFFFFFFFF);
const QColor kBlack = Argb(0xFF000000);

// Mesh themes use weaker tints and a different base for surface and glass, and a stronger white
// border. The background is the first dark background colour.
AppPalette darkClassic(AppAccentTheme theme, const AppAccentSpec& s) {
  const bool m = s.mesh;
  AppPalette p;
  p.background = s.darkBackground.front();
  p.surface = Over(At(s.primary, m ? 0.07 : 0.14), Argb(m ? 0xFF111723 : 0xFF151A22));
  p.glass = Over(At(s.secondary, m ? 0.045 : 0.06), Argb(m ? 0xB30D1522 : 0x94101827));
  p.text = Argb(0xFFF2F5F1);
  p.mutedText = Argb(0xFF9AA4AE);
  p.border = At(kWhite, m ? 0.12 : 0.09);
  p.tile = Over(At(s.secondary, 0.22), Argb(0xFF151A22));
  p.selectedTile = Over(At(s.primary, m ? 0.13 : 0.32), Argb(0xFF151A22));
  // Graphite's primary is too dark to read on its dark ground.
  p.accent = theme == AppAccentTheme::graphite ? Argb(0xFF8DD8FF) : s.primary;
  p.accentSoft = At(s.primary, 0.2);
  p.shadow = kBlack;
  p.backgroundGradient = s.darkBackground;
  return p;
}

AppPalette lightClassic(const AppAccentSpec& s) {
  AppPalette p;
  // Takes the second light background colour when there is one, otherwise the first. Because front
  // is always evaluated, the list must not be empty.
  p.background = s.lightBackground.value(1, s.lightBackground.front());
  p.surface = Over(At(s.soft, 0.5), Argb(0xFFFFFDF8));
  p.glass = Over(At(s.soft, 0.38), Argb(0xEFFFFFFF));
  p.text = Argb(0xFF121417);
  p.mutedText = Argb(0xFF6C7078);
  p.border = At(s.primary, 0.18);
  p.tile = Over(At(s.soft, 0.9), Argb(0xFFF4EFE5));
  p.selectedTile = s.soft;
  p.accent = s.primary;
  p.accentSoft = s.soft;
  p.shadow = Argb(0xFF121417);
  p.backgroundGradient = s.lightBackground;
  return p;
}

AppPalette pastelPalette(const AppAccentSpec& s, const TactileTheme& t) {
  AppPalette p;
  p.background = t.paper();
  p.surface = t.card();
  p.glass = t.card();
  p.tile = t.card();
  p.text = t.ink();
  p.mutedText = t.muted();
  p.border = At(t.primary(), 0.22);
  p.selectedTile = t.selected();
  p.accent = t.primary();
  p.shadow = t.primary();
  p.accentSoft = s.soft;
  p.backgroundGradient = s.lightBackground;
  p.tactile = t;
  return p;
}

}  // namespace

AppPalette PaletteOf(AppAccentTheme theme, Brightness brightness) {
  const AppAccentSpec& spec = AccentSpecOf(theme);
  AppPalette p;
  if (spec.material) {
    p = pastelPalette(spec, TactileTheme(*spec.material));
  } else {
    p = brightness == Brightness::dark ? darkClassic(theme, spec) : lightClassic(spec);
    // Only classic palettes take the spec's mesh flag; tactile palettes keep it false.
    p.mesh = spec.mesh;
  }
  p.secondary = spec.secondary;
  p.tertiary = spec.tertiary;
  p.heroGradient = spec.heroGradient;
  p.buttonGradient = spec.buttonGradient();
  return p;
}

QList<QColor> AppPalette::surfaceGradient() const {
  return {Over(At(kWhite, 0.035), Over(At(accent, 0.085), surface)), Over(At(secondary, 0.04), surface),
          Over(At(kBlack, 0.18), surface)};
}

QList<QColor> AppPalette::rowGradient() const {
  return {Over(At(kWhite, 0.018), glass), Over(At(secondary, 0.025), glass), Over(At(kBlack, 0.09), glass)};
}

QList<QColor> AppPalette::selectionGradient() const {
  return {Over(At(accent, 0.13), Argb(0xFF101826)), Over(At(secondary, 0.12), Argb(0xFF121A2B)),
          Over(At(tertiary, 0.065), Argb(0xFF0E1624))};
}

}  // namespace ostrevane::app
