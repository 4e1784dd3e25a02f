#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

namespace ostrevane::app {

// How an asset picture is drawn by the generator.
enum class AssetStyle {
  backdrop,    // the import screen's picture
  overlay,     // translucent line art for cards
  background,  // a material's screen background
  plush,
  satin,
  crystal,
  nature,
  paper,
  leather,
  frame,       // the crystal panel's nine-slice frame
  power,       // a round power button face
};

// One of the application's raster images: its name (without folder and extension), its pixel
// size, the measured rectangle its object must fill (when the painters cut one out) and its look.
struct AssetImageSpec {
  QString name;
  QSize size;
  std::optional<QRectF> measured;
  AssetStyle style;
  // The base colour of the material the picture shows.
  QRgb base;
};

// Every image the interface loads, 41 in all.
QList<AssetImageSpec> AssetImageCatalog();

// Draws `spec` deterministically: the same spec gives the same pixels on every run.
QImage GenerateAssetImage(const AssetImageSpec& spec);

}  // namespace ostrevane::app
