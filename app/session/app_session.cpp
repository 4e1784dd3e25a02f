/*
 * Builds the profile tab's account model. initials picks first letters as whole grapheme clusters
 * from the display name or the e-mail. localSession fills the model from an optional subscription
 * binding and falls back to fixed local values.
 */
#include "app/session/app_session.h"

#include <QString>
#include <QTextBoundaryFinder>

#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// 315,360,000 s is 3,650 days.
constexpr auto kUnboundedSubscription = std::chrono::seconds(315'360'000);

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first `count` grapheme clusters of the text, so that an emoji sequence or a letter with
// combining marks stays whole.
QString leadingClusters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // toNextBoundary returns -1 at the end of the text, so short or empty text yields fewer
    // clusters, down to an empty result.
    if (next < 0) break;
    end = next;
  }
  return text.left(end);
}

}  // namespace

std::string AppSession::initials() const {
  const auto words = splitAtWhitespace(displayName);
  QString letters;
  // Middle words are ignored: "мария ивановна петрова" gives "МП".
  if (words.size() >= 2) {
    letters = leadingClusters(toQString(words.front()), 1) + leadingClusters(toQString(words.back()), 1);
  } else if (words.size() == 1) {
    letters = leadingClusters(toQString(words.front()), 2);
  } else {
    letters = leadingClusters(toQString(email), 2);
  }
  // Upper-casing can lengthen the text ("ß" becomes "SS"), so the result may exceed two
  // characters.
  return letters.toUpper().toStdString();
}

AppSession localSession(const std::optional<Awg2DeviceSession>& session, Instant now) {
  AppSession app;
  const std::optional<std::string> owner = session ? session->ownerEmail : std::nullopt;
  app.email = owner.value_or("");
  // An owner's e-mail wins. Otherwise the name depends on whether a session is bound.
  app.displayName = owner ? *owner : session ? "Подписка Ostrevane" : "Локальный профиль";
  app.deviceId = "local-device";
  app.deviceLabel = std::string(build::kPlatformWord);
  app.apiToken = "";
  const std::optional<Instant> expires = session ? session->expiresAt : std::nullopt;
  app.subscriptionExpiresAt = expires.value_or(now + kUnboundedSubscription);
  app.activeDeviceCount = 1;
  app.trafficLabel = "0 Б";
  return app;
}

}  // namespace ostrevane::app
