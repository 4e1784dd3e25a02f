#include "app/assets/font_registry.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace ostrevane::app {

QStringList RegisterAppFonts(const QString& assetRoot) {
  QStringList families;
  const QDir fonts(QDir(assetRoot).filePath(QStringLiteral("assets/fonts")));
  for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
    const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
    if (id < 0) continue;
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!families.contains(family)) families.append(family);
    }
  }
  // Both aliases only draw the Latin word of the brand; free faces of the same character serve.
  QFont::insertSubstitution(QStringLiteral("NatureSerif"), QStringLiteral("DejaVu Serif"));
  QFont::insertSubstitution(QStringLiteral("PaperRound"), QStringLiteral("Comfortaa"));
  return families;
}

}  // namespace ostrevane::app
