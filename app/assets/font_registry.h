#pragma once

#include <QString>
#include <QStringList>

namespace ostrevane::app {

// Loads the application's fonts from `<assetRoot>/assets/fonts` ("Roboto", the "Material Icons"
// glyph font and the faces behind the aliases) and maps the alias families "NatureSerif" and
// "PaperRound" onto them. Returns the families that loaded.
QStringList RegisterAppFonts(const QString& assetRoot);

// The family the interface names for the icon glyphs.
inline constexpr const char* kIconFontFamily = "Material Icons";

}  // namespace ostrevane::app
