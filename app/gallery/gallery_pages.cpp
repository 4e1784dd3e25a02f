/*
 * Draws each theme's components offscreen with the app's own painters and writes them as PNG
 * pictures. A Canvas holds an image at twice the logical size and the painter bound to it. The
 * per-theme functions make one or two canvases per theme, lay the themed gradient background,
 * paint components at fixed logical positions and save into a subfolder named for their kind. The
 * flags table is a single picture in the output folder itself. paletteFor reads tactile themes as
 * light and all others as dark. Every function returns the paths it wrote, with an empty string
 * for each failed save, which the caller counts as a failure.
 */
#include "app/gallery/gallery_pages.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include "app/country_flags/country_flag_items.h"
#include "app/country_flags/country_flag_painter.h"
#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_control_painter.h"
#include "app/surfaces/backgrounds.h"
#include "app/surfaces/material_surface_painter.h"
#include "app/surfaces/surface_choice.h"
#include "app/tactile_material/surface_spec.h"

namespace ostrevane::app::gallery {

namespace paint = platform::paint;

namespace {

// Painters work in logical units while the image holds twice as many pixels each way, so a 360 ×
// 640 screen becomes a 720 × 1280 PNG.
constexpr qreal kScale = 2;  // pictures at twice the logical size

// An image and the painter drawing on it. Painting must end before the image is written, so save
// is the last call on a canvas.
struct Canvas {
  QImage image;
  QPainter painter;

  // The image is sized in pixels and then given the scale as its device pixel ratio, which lets
  // every painter below use logical coordinates. It is filled before the painter begins in the
  // body, so the fill lies under everything drawn.
  Canvas(QSizeF logical, QColor fill) : image((logical * kScale).toSize(), QImage::Format_ARGB32_Premultiplied) {
    image.setDevicePixelRatio(kScale);
    image.fill(fill);
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
  }

  // Ends the painter, creates the folder if needed and writes the PNG. It returns the path on
  // success and an empty string when the write fails, so one failed picture shows up in the
  // caller's count instead of stopping the run.
  QString save(const QDir& dir, const QString& name) {
    painter.end();
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
  }
};

bool isTactile(AppAccentTheme theme) { return AccentSpecOf(theme).material.has_value(); }

// The brightness the root view shows a theme in.
bool darkFor(AppAccentTheme theme) { return !isTactile(theme); }

// Tactile themes get the light palette and the rest the dark one, matching darkFor, so backgrounds
// and components drawn with the same flag agree.
AppPalette paletteFor(AppAccentTheme theme) {
  return PaletteOf(theme, darkFor(theme) ? Brightness::dark : Brightness::light);
}

QString nameOf(AppAccentTheme theme) { return QString::fromUtf8(AccentThemeName(theme)); }

// Roboto at a pixel size. The weight is a QFont weight value, so 700 is bold, 900 is black and the
// default 400 is normal.
void text(QPainter& p, const QRectF& r, const QString& s, const QColor& c, int px, int weight = 400,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  QFont font(QStringLiteral("Roboto"));
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  p.setFont(font);
  p.setPen(c);
  p.drawText(r, align, s);
}

// A surface choice is drawn as a box decoration when it holds one. Otherwise it is read as a
// surface spec and drawn by a freshly created surface painter.
void paintChoice(QPainter& p, const QRectF& box, const SurfaceChoice& choice, paint::AssetImages& images) {
  if (const auto* d = std::get_if<paint::BoxDecoration>(&choice)) {
    paint::PaintBoxDecoration(p, box, *d);
  } else {
    CreateSurfacePainter(std::get<SurfaceSpec>(choice), images)->paint(p, box);
  }
}

void paintChip(QPainter& p, QPointF at, AppAccentTheme chipTheme, bool selected, const AppPalette& palette,
               paint::AssetImages& images) {
  const QString label = AccentSpecOf(chipTheme).label;
  QFont font(QStringLiteral("Roboto"));
  font.setPixelSize(13);
  font.setWeight(QFont::Black);
  const qreal textWidth = QFontMetricsF(font).horizontalAdvance(label);
  // The chip's width is 12 of padding, the 22-square swatch, 8 of gap, the label, 26 for the check
  // mark when selected, and 12 of padding. With a 60-wide label that is 114, or 140 when selected.
  // RenderChips repeats this sum to wrap rows, so the two must change together.
  const qreal width = 12 + 22 + 8 + textWidth + (selected ? 26 : 0) + 12;
  const QRectF box(at, QSizeF(width, 40));
  paintChoice(p, box, ChooseSurface(SurfaceKind::themeChip, palette, {.selected = selected}), images);
  ThemeSwatchItem::PaintSwatch(p, QRectF(at + QPointF(12, 9), QSizeF(22, 22)), chipTheme);
  // The label starts at 42 = 12 + 22 + 8, just past the padding, swatch and gap.
  text(p, QRectF(at + QPointF(42, 0), QSizeF(textWidth + 2, 40)), label, palette.text, 13, 900);
  if (selected) {
    QFont icons(QStringLiteral("Material Icons"));
    icons.setPixelSize(18);
    p.setFont(icons);
    p.setPen(palette.accent);
    // The mark is drawn from the icon font in the accent colour, 6 past the label, inside the 26
    // reserved for it.
    p.drawText(QRectF(at + QPointF(42 + textWidth + 6, 0), QSizeF(20, 40)), Qt::AlignCenter, QString(QChar(0xE5CA)));
  }
}

}  // namespace

// Two pictures per theme: the gradient screen with the theme's label, and the import backdrop with
// a glass panel.
QStringList RenderBackgrounds(const QDir& out, paint::AssetImages& images, const Themes& themes) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("backgrounds")));
  for (AppAccentTheme theme : themes) {
    const AppPalette palette = paletteFor(theme);
    const QSizeF size(360, 640);
    Canvas screen(size, Qt::black);
    PaintAppGradientBackground(screen.painter, size, palette, darkFor(theme), images);
    text(screen.painter, QRectF(20, 20, 320, 30), AccentSpecOf(theme).label, palette.text, 18, 900);
    written << screen.save(dir, nameOf(theme));

    // The import backdrop with a frosted glass panel over it.
    Canvas backdrop(size, Qt::black);
    PaintAppBackdrop(backdrop.painter, size, palette, darkFor(theme), images);
    BlurredBackdrop blurred;
    // The blurred copy is rendered at the same logical size and scale as the backdrop. The glass
    // is given that copy together with its own top-left corner.
    const QImage& under = blurred.image(size, kScale, palette, darkFor(theme), images);
    const QRectF glass(24, 180, 312, 260);
    PaintGlassSurface(backdrop.painter, glass, palette, darkFor(theme), &under, glass.topLeft(), images);
    text(backdrop.painter, glass.adjusted(16, 16, -16, -16), QStringLiteral("Импорт профиля"), palette.text, 16, 700,
         Qt::AlignLeft | Qt::AlignTop);
    written << backdrop.save(dir, QStringLiteral("backdrop-") + nameOf(theme));
  }
  return written;
}

QStringList RenderSurfaces(const QDir& out, paint::AssetImages& images, const Themes& themes) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("surfaces")));
  for (AppAccentTheme theme : themes) {
    const AppPalette palette = paletteFor(theme);
    const qsizetype roles = kAllSurfaceRoles.size();
    // One sheet per theme: a 60 header, a 110 row per surface role and 220 for the panel at the
    // bottom. With 4 roles the sheet is 700 × 720 logical. The same size goes to the background so
    // the gradient covers all of it.
    Canvas sheet(QSizeF(700, 60 + roles * 110 + 220), palette.background);
    PaintAppGradientBackground(sheet.painter, QSizeF(700, 60 + roles * 110 + 220), palette, darkFor(theme), images);
    text(sheet.painter, QRectF(20, 10, 660, 40), AccentSpecOf(theme).label, palette.text, 18, 900);
    for (qsizetype i = 0; i < roles; ++i) {
      const CrystalSurfaceRole role = kAllSurfaceRoles[i];
      const qreal y = 60 + i * 110;
      text(sheet.painter, QRectF(20, y, 140, 80), SurfaceRoleName(role).data(), palette.mutedText, 12, 700);
      // A glass card in this role (classic themes: their glass card), then selected and odd rows.
      paintChoice(sheet.painter, QRectF(150, y, 160, 80), ChooseSurface(SurfaceKind::glassCard, palette, {.role = role}), images);
      if (palette.tactile) {
        for (int k = 0; k < 2; ++k) {
          // Tactile palettes show two surfaces of the role: the first selected with variant 0 at x
          // 330, the second unselected with variant 1 at 515.
          const SurfaceSpec spec = palette.tactile->surface({.radius = 18, .role = role, .selected = k == 0, .variant = k});
          CreateSurfacePainter(spec, images)->paint(sheet.painter, QRectF(330 + k * 185, y, 165, 80));
        }
      } else {
        // Classic palettes show a soft icon centred in the 80-high row (19 + 42 + 19) and a row
        // gradient. Odd rows use the selection gradient, even rows the row gradient.
        paintChoice(sheet.painter, QRectF(330, y + 19, 42, 42), ChooseSurface(SurfaceKind::softIcon, palette), images);
        paint::BoxDecoration row;
        row.radius = 18;
        row.gradient = paint::LinearGradientSpec{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                                 {i % 2 ? palette.selectionGradient() : palette.rowGradient(), {}}};
        paint::PaintBoxDecoration(sheet.painter, QRectF(400, y, 280, 80), row);
      }
    }
    const qreal y = 60 + roles * 110;
    // The theme panel sits below the last row. Tactile palettes also show their subscription
    // surface inside it, inset by 20.
    paintChoice(sheet.painter, QRectF(20, y, 660, 190), ChooseSurface(SurfaceKind::themePanel, palette), images);
    if (palette.tactile) {
      CreateSurfacePainter(palette.tactile->subscriptionSurface(), images)->paint(sheet.painter, QRectF(40, y + 20, 620, 150));
    }
    written << sheet.save(dir, nameOf(theme));
  }
  return written;
}

QStringList RenderChips(const QDir& out, paint::AssetImages& images, const Themes& themes) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("chips")));
  for (AppAccentTheme theme : themes) {
    const AppPalette palette = paletteFor(theme);
    const QSizeF size(520, 420);
    Canvas panel(size, palette.background);
    PaintAppGradientBackground(panel.painter, size, palette, darkFor(theme), images);
    paintChoice(panel.painter, QRectF(10, 10, 500, 400), ChooseSurface(SurfaceKind::themePanel, palette), images);
    paintChoice(panel.painter, QRectF(26, 26, 42, 42), ChooseSurface(SurfaceKind::softIcon, palette), images);
    text(panel.painter, QRectF(80, 26, 400, 22), QStringLiteral("Цветовая схема"), palette.text, 16, 900);
    text(panel.painter, QRectF(80, 48, 400, 20), AccentSpecOf(theme).label, palette.mutedText, 13);
    QPointF at(26, 84);
    // Chips are drawn for every theme, not only `themes`, so each panel shows the full chooser
    // with the page's own theme selected.
    for (AppAccentTheme chip : AllAccentThemes()) {
      const bool selected = chip == theme;
      QFont font(QStringLiteral("Roboto"));
      font.setPixelSize(13);
      font.setWeight(QFont::Black);
      // This must equal paintChip's width: 54 is its 12 + 22 + 8 + 12, and the font is the same.
      const qreal width = 54 + QFontMetricsF(font).horizontalAdvance(AccentSpecOf(chip).label) + (selected ? 26 : 0);
      // A row wraps before passing 494, the panel's right edge (10 + 500) less 16 of inset. The
      // new row starts 48 lower: the chip's 40 plus 8 of gap.
      if (at.x() + width > 494) at = QPointF(26, at.y() + 48);
      paintChip(panel.painter, at, chip, selected, palette, images);
      at.rx() += width + 8;
    }
    written << panel.save(dir, nameOf(theme));
  }
  return written;
}

QStringList RenderFlags(const QDir& out) {
  // Common codes plus `UK`, `UN` and an empty code, each in a 70-high row. The empty code is
  // labelled with a pair of quotes so its row can be told apart.
  const QStringList codes = {"RU", "KZ", "NL", "FI", "CZ", "US", "DE", "SE", "NO", "DK", "BG", "EE", "PL", "UA",
                             "AT", "ES", "FR", "IT", "BE", "RO", "IE", "LT", "LV", "CH", "JP", "GB", "UK", "UN", ""};
  // One table for the whole run, in the dark palette of the ostrevane theme, whatever `themes`
  // holds.
  const AppPalette palette = PaletteOf(AppAccentTheme::ostrevane, Brightness::dark);
  const qreal row = 70;
  Canvas table(QSizeF(420, 20 + codes.size() * row), palette.background);
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const qreal y = 20 + i * row;
    text(table.painter, QRectF(16, y, 50, 60), codes[i].isEmpty() ? QStringLiteral("“”") : codes[i], palette.text, 14, 700);
    table.painter.save();
    table.painter.translate(70, y);
    // Each flag and badge is framed by save and restore around a translate, so each draws from its
    // own origin and the offsets do not add up.
    PaintCountryFlag(table.painter, QSizeF(100, 60), codes[i]);
    table.painter.restore();
    qreal x = 190;
    for (qreal size : {24.0, 26.0, 36.0}) {
      table.painter.save();
      table.painter.translate(x, y + 10);
      CountryFlagBadge::PaintBadge(table.painter, codes[i], size, palette.tile, palette.border);
      table.painter.restore();
      // Advances by 1.12 × size + 20, so after the 24 badge the next one starts at 190 + 46.88 =
      // 236.88.
      x += 1.12 * size + 20;
    }
  }
  // Saved in the output folder itself rather than a subfolder.
  return {table.save(out, QStringLiteral("flags"))};
}

QStringList RenderPowerRings(const QDir& out, paint::AssetImages& images, const Themes& themes) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("power")));
  // Cell i draws static_cast<RingStage>(i) and is captioned stages[i], so this list must stay in
  // RingStage's order.
  const QStringList stages = {"disconnected", "preparing", "bootstrap", "routing", "ready", "connected", "disconnecting", "error"};
  constexpr qreal kSize = 180;
  constexpr qreal kCell = kSize + 38;
  for (AppAccentTheme theme : themes) {
    const AppPalette palette = paletteFor(theme);
    // Every stage, then disconnected pressed with the pulse halfway and connected pressed.
    const int cells = static_cast<int>(stages.size()) + 2;
    // Ten cells of 218 (the 180 ring plus 38) give a 2180 × 248 strip, the extra 30 holding the
    // captions.
    Canvas strip(QSizeF(cells * kCell, kCell + 30), palette.background);
    PaintAppGradientBackground(strip.painter, QSizeF(cells * kCell, kCell + 30), palette, darkFor(theme), images);
    for (int i = 0; i < cells; ++i) {
      const bool extra = i >= stages.size();
      // The two cells past the stages are pressed: cell 8 as disconnected and cell 9 as connected.
      const RingStage stage = extra ? (i == stages.size() ? RingStage::disconnected : RingStage::connected)
                                    : static_cast<RingStage>(i);
      const bool pressed = extra;
      strip.painter.save();
      strip.painter.translate(i * kCell, 0);
      if (palette.tactile) {
        PaintTactilePowerControl(strip.painter, kSize, palette, stage, pressed, images);
      } else {
        // Only the classic painter takes a pulse: 0.5 for the pressed disconnected cell, 0
        // otherwise.
        PaintClassicPowerControl(strip.painter, kSize, palette, stage, pressed, i == stages.size() ? 0.5 : 0);
      }
      // Extra cells are captioned by their stage's name from the list, as in "disconnected
      // pressed", which again relies on the list's order.
      const QString caption = extra ? stages[static_cast<int>(stage)] + QStringLiteral(" pressed") : stages[i];
      text(strip.painter, QRectF(0, kCell, kCell, 26), caption, palette.mutedText, 12, 700, Qt::AlignCenter);
      strip.painter.restore();
    }
    written << strip.save(dir, nameOf(theme));
  }
  return written;
}

}  // namespace ostrevane::app::gallery
