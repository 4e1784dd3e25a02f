/*
 * Quick text checks the import screen makes before parsing. They tell whether input resembles an
 * activation code or link, and whether it is an http or https address with a host. A last helper
 * strips a trailing ".conf" from a file name in any case.
 */
#include "app/client_core/import_screen/import_recognisers.h"

#include <QUrl>

#include <string>

#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

bool looksLikeActivation(std::string_view text) {
  const std::string lower = asciiLower(trimText(text));
  if (lower.starts_with(asciiLower(build::kActivationPrefix))) return true;
  if (lower.find(asciiLower(build::kLinkHost) + "/connect") != std::string::npos) return true;
  return lower.starts_with("ostrevane://connect");
}

bool looksLikeUrl(std::string_view text) {
  const std::string_view trimmed = trimText(text);
  // The explicit length is passed because a string_view need not end in a null.
  const QUrl url(QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::string_view withoutConfSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".conf";
  // Only the last five bytes are lower-cased and compared. So "Офис.CONF" loses its suffix and
  // ".conf" alone becomes empty.
  if (name.size() >= kSuffix.size() && asciiLower(name.substr(name.size() - kSuffix.size())) == kSuffix) {
    name.remove_suffix(kSuffix.size());
  }
  return name;
}

}  // namespace ostrevane::app
