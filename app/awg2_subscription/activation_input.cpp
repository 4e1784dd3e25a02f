/*
 * Recognises an activation code either bare or as the code query parameter of an activation link.
 * The code's prefix, length and alphabet are checked here, and the link's scheme, host and path
 * are read through QUrl.
 */
#include "app/awg2_subscription/activation_input.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

constexpr std::size_t kCodeBodyLength = 43;

bool isCodeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isActivationLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  // The custom scheme checks only the host, so any path passes; https also needs the configured
  // link host and a /connect path.
  if (scheme == QLatin1String("ostrevane")) return host == QLatin1String("connect");
  if (scheme != QLatin1String("https")) return false;
  const QString linkHost = QString::fromUtf8(build::kLinkHost.data(), static_cast<qsizetype>(build::kLinkHost.size()));
  const QString path = url.path(QUrl::FullyEncoded);
  // The hosts are compared case-insensitively but the path exactly, so /Connect is refused.
  return host == linkHost.toLower() && (path == QLatin1String("/connect") || path == QLatin1String("/connect/"));
}

}  // namespace

bool isAwg2ActivationCode(std::string_view text) {
  // With the six-character prefix, a code is exactly 49 characters; 48 or 50 fail on length before
  // the alphabet is checked.
  if (text.size() != build::kActivationPrefix.size() + kCodeBodyLength || !text.starts_with(build::kActivationPrefix)) {
    return false;
  }
  for (const char c : text.substr(build::kActivationPrefix.size())) {
    if (!isCodeCharacter(c)) return false;
  }
  return true;
}

std::optional<std::string> parseAwg2ActivationInput(std::optional<std::string_view> text) {
  const std::string_view trimmed = trimText(text.value_or(""));
  if (isAwg2ActivationCode(trimmed)) return std::string(trimmed);
  // Strict parsing leaves malformed text invalid, so it yields no code instead of being repaired
  // into a link.
  const QUrl url(QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())), QUrl::StrictMode);
  if (!url.isValid() || !isActivationLink(url)) return std::nullopt;
  const QUrlQuery query(url);
  const QStringList values = query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
  // Two code parameters are refused, as the shell refuses them: neither can be trusted to be meant.
  if (values.size() != 1) return std::nullopt;
  const std::string code = values.front().toStdString();
  // The decoded value is trimmed again, so an encoded space (%20) on either side of the code in a
  // link is still accepted.
  const std::string_view codeText = trimText(code);
  if (!isAwg2ActivationCode(codeText)) return std::nullopt;
  return std::string(codeText);
}

}  // namespace ostrevane::app
