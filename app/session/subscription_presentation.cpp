/*
 * Turns an optional subscription binding into the labels of the expiry card and the optional
 * notice banner. Both presentations first read the session through readSession, which normalises
 * the status and marks whether the end date has passed. An active status with a passed date is
 * treated as expired. A missing session yields no presentation.
 */
#include "app/session/subscription_presentation.h"

#include <QDateTime>
#include <QString>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// One day, the window in which an active subscription counts as ending soon.
constexpr auto kSoon = std::chrono::seconds(86'400);

// The status as the presentations compare it, and whether the end date has passed.
struct Reading {
  std::string status;
  bool past = false;
};

Reading readSession(const Awg2DeviceSession& session, Instant now) {
  // Status matching ignores surrounding spaces and ASCII case. An end date equal to now counts as
  // past; no end date never does.
  return {asciiLower(trimText(session.status)), session.expiresAt && *session.expiresAt <= now};
}

std::string statusText(const Reading& r) {
  // Unknown statuses fall through to "inactive".
  if (r.status == "active") return r.past ? "Истекла" : "Активна";
  if (r.status == "expired") return "Истекла";
  if (r.status == "suspended") return "Приостановлена";
  if (r.status == "revoked") return "Отозвана";
  return "Неактивна";
}

std::string remainingText(std::chrono::microseconds left) {
  using namespace std::chrono;
  // Each part is truncated. For example, 1 day 2 h 30 min 40 s gives "1 дн. 2 ч. 30 мин.", and
  // anything under a minute gives the fallback.
  const auto d = duration_cast<days>(left);
  const auto h = duration_cast<hours>(left - d);
  const auto m = duration_cast<minutes>(left - d - h);
  if (d.count() > 0) {
    return std::to_string(d.count()) + " дн. " + std::to_string(h.count()) + " ч. " + std::to_string(m.count()) + " мин.";
  }
  if (h.count() > 0) return std::to_string(h.count()) + " ч. " + std::to_string(m.count()) + " мин.";
  if (m.count() > 0) return std::to_string(m.count()) + " мин.";
  return "меньше минуты";
}

}  // namespace

std::string formatExpiryLabel(Instant expiresAt) {
  // Flooring to milliseconds keeps the sub-millisecond part from rounding the time up.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(expiresAt).time_since_epoch().count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  return (local.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" в ") + local.toString(QStringLiteral("HH:mm")))
      .toStdString();
}

std::optional<SubscriptionExpiryPresentation> SubscriptionExpiryPresentation::forSession(
    const std::optional<Awg2DeviceSession>& session, Instant now) {
  if (!session) return std::nullopt;
  const Reading r = readSession(*session, now);
  SubscriptionExpiryPresentation p;
  p.isExpired = r.status == "expired" || (r.status == "active" && r.past);
  p.statusLabel = statusText(r);
  // Without a date there is no remaining-time label unless the subscription is expired.
  if (!session->expiresAt) {
    p.expiresLabel = "Срок не указан";
    if (p.isExpired) p.remainingLabel = "Срок подписки истёк";
    return p;
  }
  p.expiresLabel = formatExpiryLabel(*session->expiresAt);
  if (p.isExpired) {
    p.remainingLabel = "Срок подписки истёк";
  } else if (r.status == "active") {
    p.remainingLabel = "Осталось: " + remainingText(*session->expiresAt - now);
  }
  return p;
}

std::optional<SubscriptionNoticePresentation> SubscriptionNoticePresentation::forSession(
    const std::optional<Awg2DeviceSession>& session, Instant now) {
  if (!session) return std::nullopt;
  const Reading r = readSession(*session, now);
  // Only active and expired statuses can raise a notice.
  if (r.status != "active" && r.status != "expired") return std::nullopt;
  if (r.status == "expired" || r.past) {
    SubscriptionNoticePresentation notice{SubscriptionNoticeKind::expired, "Срок подписки истёк", std::nullopt};
    if (session->expiresAt) notice.detail = "Дата окончания: " + formatExpiryLabel(*session->expiresAt);
    return notice;
  }
  // The comparison is inclusive, so exactly 24 hours left already counts as ending soon.
  if (session->expiresAt && *session->expiresAt - now <= kSoon) {
    return SubscriptionNoticePresentation{SubscriptionNoticeKind::expiringSoon, "Подписка заканчивается",
                                          "Действует до " + formatExpiryLabel(*session->expiresAt)};
  }
  return std::nullopt;
}

}  // namespace ostrevane::app
