#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace ostrevane::app {

struct SurfaceSpec;
struct SurfaceOptions;

// The materials of the six tactile accent themes, in index order.
enum class TactileMaterial { plush, satin, crystal, nature, paper, leather };

inline constexpr std::array kAllTactileMaterials = {TactileMaterial::plush,  TactileMaterial::satin,
                                                    TactileMaterial::crystal, TactileMaterial::nature,
                                                    TactileMaterial::paper,  TactileMaterial::leather};

// What a surface is used for; it chooses the image and tone of a material surface.
enum class CrystalSurfaceRole { panel, tile, mintTile, row, pill, bluePill, navigation };

inline constexpr std::array kAllSurfaceRoles = {CrystalSurfaceRole::panel,    CrystalSurfaceRole::tile,
                                                CrystalSurfaceRole::mintTile, CrystalSurfaceRole::row,
                                                CrystalSurfaceRole::pill,     CrystalSurfaceRole::bluePill,
                                                CrystalSurfaceRole::navigation};

std::string_view TactileMaterialName(TactileMaterial material);
std::string_view SurfaceRoleName(CrystalSurfaceRole role);
// "TactileMaterial.plush", "CrystalSurfaceRole.panel".
QString TactileMaterialText(TactileMaterial material);
QString SurfaceRoleText(CrystalSurfaceRole role);

// The word that names a material's image files ("lavender" for plush, "rose" for satin, …).
QString MaterialWord(TactileMaterial material);

// The theme-data extension of a tactile accent theme: its material, the material's colours and the
// names of its images. A plain value; two are equal when their materials are.
class TactileTheme {
 public:
  constexpr explicit TactileTheme(TactileMaterial material) : material_(material) {}

  constexpr TactileMaterial material() const { return material_; }

  QColor primary() const;
  QColor selected() const;
  QColor muted() const;
  QColor ink() const;
  QColor card() const;
  QColor paper() const;

  bool isPlush() const;
  // The other interface parts choose their larger tactile sizes and spacing with this.
  bool usesReferenceLayout() const;
  QString backgroundAsset() const;
  QString powerAsset() const;

  // The interpolation of theme data during the root view's theme animation: the first until the
  // fraction reaches 0.5, the second from then on, and the first when the other carries none.
  // The decoration of a surface in this material (see surface_spec.h).
  SurfaceSpec surface(const SurfaceOptions& options) const;
  SurfaceSpec surface() const;
  // The subscription card: plush has its own; every other material a radius 22 surface.
  SurfaceSpec subscriptionSurface() const;

  static TactileTheme lerp(const TactileTheme& from, const std::optional<TactileTheme>& to, qreal t);

  friend constexpr bool operator==(const TactileTheme&, const TactileTheme&) = default;

 private:
  TactileMaterial material_;
};

// "assets/images/" + name + ".png".
QString ImageAsset(std::string_view name);

// The measured source rectangle (left, top, right, bottom in image pixels) of a material image, by
// name without folder or extension; absent for an image that has none.
std::optional<QRectF> MeasuredRect(std::string_view imageName);

}  // namespace ostrevane::app
