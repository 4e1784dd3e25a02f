/*
 * Turns an accent theme into the colours the stock parts use and animates the switch between two
 * themes. buildThemeData takes primary, on-surface and error from the seed scheme and the snack,
 * field and selection accents from the accent spec. Themes with a tactile material take card and
 * paper from the material, and three materials also supply primary and ink. AppThemeDataModel
 * keeps the start, target and shown data; its animation runs a fraction from 0 to 1, and each step
 * rebuilds the shown data and emits changed.
 */
#include "app/main/root/theme_data.h"

#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/color_math.h"
#include "app/pastel_themes/seed_scheme.h"

namespace ostrevane::app {

namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
  // Linear blend per channel in float, alpha included: a channel going from 0 to 1 at t = 0.25
  // gives 0.25.
  const auto channel = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
  return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                          channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}

// Only these three materials replace the scheme's primary and on-surface; other tactile materials
// keep them.
bool ownsInk(TactileMaterial material) {
  return material == TactileMaterial::nature || material == TactileMaterial::paper ||
         material == TactileMaterial::leather;
}

}  // namespace

Brightness shownBrightness(AppAccentTheme theme) {
  // Having a tactile material is the only thing that selects light brightness.
  return AccentSpecOf(theme).material ? Brightness::light : Brightness::dark;
}

AppThemeData buildThemeData(AppAccentTheme theme, Brightness brightness) {
  const AppAccentSpec& spec = AccentSpecOf(theme);
  const SeedScheme& scheme = SeedSchemeOf(theme, brightness);
  const std::optional<TactileTheme> tactile =
      spec.material ? std::optional<TactileTheme>(TactileTheme(*spec.material)) : std::nullopt;
  const bool dark = brightness == Brightness::dark;
  const QColor plain = Argb(dark ? 0xFF090D12 : 0xFFF4F1E8);
  AppThemeData data;
  data.dark = dark;
  data.primary = Argb(scheme.primary);
  data.onSurface = Argb(scheme.onSurface);
  data.surface = tactile ? tactile->card() : plain;
  // Runs after surface is set: every tactile theme gets the material's card, but only the
  // materials ownsInk lists also set primary and ink.
  if (tactile && ownsInk(tactile->material())) {
    data.primary = tactile->primary();
    data.onSurface = tactile->ink();
  }
  data.scaffoldBackground = tactile ? tactile->paper() : plain;
  data.error = Argb(scheme.error);
  data.snackAccent = spec.primary;
  data.snackFill = dark ? Over(At(spec.primary, 0.14), Argb(0xFF151A22)) : Over(At(spec.soft, 0.5), Argb(0xFFFFFDF8));
  data.snackText = Argb(dark ? 0xFFF2F5F1 : 0xFF121417);
  data.fieldFill = Argb(dark ? 0xFF151A22 : 0xFFFFFDF8);
  data.fieldBorder = Argb(dark ? 0x33FFFFFF : 0x1C121417);
  data.fieldFocusedBorder = spec.primary;
  data.selectionBackground = spec.soft;
  return data;
}

SystemBarStyle systemBarStyleOf(AppAccentTheme theme) {
  const AppAccentSpec& spec = AccentSpecOf(theme);
  const QList<QColor>& background = spec.material ? spec.lightBackground : spec.darkBackground;
  // Tactile themes take the last light background and classic themes the last dark one, and an
  // empty list gives an invalid QColor. Icons are light only for classic themes.
  return {background.isEmpty() ? QColor() : background.last(), !spec.material.has_value()};
}

AppThemeDataModel::AppThemeDataModel(QObject* parent) : QObject(parent) {
  // Starts on the default theme with nothing animating: from, to and shown are equal.
  from_ = to_ = shown_ = buildThemeData(kDefaultAccentTheme, shownBrightness(kDefaultAccentTheme));
  animation_.setDuration(kAnimationMillis);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  // Each animation tick shows the data at that fraction; the final tick is 1.0, which lands
  // exactly on the target.
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) { show(t.toDouble()); });
}

AppThemeData AppThemeDataModel::lerp(const AppThemeData& from, const AppThemeData& to, double t) {
  AppThemeData data;
  // Brightness cannot be blended, so it switches half-way: at t = 0.5 the target's value already
  // shows.
  data.dark = t < 0.5 ? from.dark : to.dark;
  data.primary = mix(from.primary, to.primary, t);
  data.onSurface = mix(from.onSurface, to.onSurface, t);
  data.surface = mix(from.surface, to.surface, t);
  data.scaffoldBackground = mix(from.scaffoldBackground, to.scaffoldBackground, t);
  data.error = mix(from.error, to.error, t);
  data.snackAccent = mix(from.snackAccent, to.snackAccent, t);
  data.snackFill = mix(from.snackFill, to.snackFill, t);
  data.snackText = mix(from.snackText, to.snackText, t);
  data.fieldFill = mix(from.fieldFill, to.fieldFill, t);
  data.fieldBorder = mix(from.fieldBorder, to.fieldBorder, t);
  data.fieldFocusedBorder = mix(from.fieldFocusedBorder, to.fieldFocusedBorder, t);
  data.selectionBackground = mix(from.selectionBackground, to.selectionBackground, t);
  return data;
}

void AppThemeDataModel::setTheme(AppAccentTheme theme) {
  AppThemeData next = buildThemeData(theme, shownBrightness(theme));
  // Compared with the target, not with what is shown, so asking again for the theme already being
  // animated to neither restarts nor changes anything.
  if (next == to_) return;
  // A change during an animation starts from what is shown now.
  from_ = shown_;
  to_ = std::move(next);
  // QAbstractAnimation::start does nothing on a running animation, so stopping first makes it
  // restart from 0.
  animation_.stop();
  animation_.start();
}

void AppThemeDataModel::finishAnimation() {
  animation_.stop();
  // Once stopped, the animation emits no further values, so show(1.0) puts the target in place
  // directly.
  show(1.0);
}

void AppThemeDataModel::show(double t) {
  // At t >= 1 the target itself is shown rather than a blend, so shown() equals target()
  // afterwards.
  shown_ = t >= 1.0 ? to_ : lerp(from_, to_, t);
  emit changed();
}

}  // namespace ostrevane::app
