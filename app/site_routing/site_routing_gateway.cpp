/*
 * Sends the three site-routing methods over the native channel and turns each reply into a typed
 * result. call() wraps the channel request in the 30-second deadline. awaitReply then maps an
 * empty reply (the deadline passed) to "site_routing_timeout", an error reply to its code and a
 * missing handler to "unsupported". The JSON of a success is parsed by the target type's
 * fromNative, and a parse failure becomes a FormatError failure. getSettings alone turns
 * "unsupported" into a successful answer.
 */
#include "app/site_routing/site_routing_gateway.h"

#include "app/async/async.h"

namespace ostrevane::app {

namespace {

constexpr char kChannel[] = "ostrevane/site_routing";

// A channel failure passes through unchanged; only a successful answer is parsed.
template <typename T>
SiteRoutingResult<T> readWith(const SiteRoutingResult<Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  auto parsed = T::fromNative(*answer);
  if (!parsed) return std::unexpected(SiteRoutingFailure(parsed.error()));
  return *parsed;
}

Task<SiteRoutingResult<Json>> awaitReply(Task<std::optional<ChannelReply>> answer) {
  std::optional<ChannelReply> reply = co_await answer;
  if (!reply) co_return std::unexpected(SiteRoutingFailure(SiteRoutingException{"site_routing_timeout"}));
  switch (reply->kind) {
    case ChannelReply::Kind::kSuccess: co_return reply->value;
    case ChannelReply::Kind::kError: co_return std::unexpected(SiteRoutingFailure(SiteRoutingException{reply->code}));
    // A missing handler leaves the switch and ends, like any other kind, in the "unsupported"
    // failure below.
    case ChannelReply::Kind::kMissingHandler: break;
  }
  co_return std::unexpected(SiteRoutingFailure(SiteRoutingException{"unsupported"}));
}

Task<SiteRoutingResult<SiteRoutingSettings>> readSettings(Task<SiteRoutingResult<Json>> answer) {
  SiteRoutingResult<Json> result = co_await answer;
  if (!result) {
    const auto* failure = std::get_if<SiteRoutingException>(&result.error());
    // Only an "unsupported" exception becomes the unavailable settings; any other failure goes on
    // to readWith, which passes it on.
    if (failure && failure->code == "unsupported") co_return SiteRoutingSettings::unavailable();
  }
  co_return readWith<SiteRoutingSettings>(result);
}

template <typename T>
Task<SiteRoutingResult<T>> readAs(Task<SiteRoutingResult<Json>> answer) {
  SiteRoutingResult<Json> result = co_await answer;
  co_return readWith<T>(result);
}

}  // namespace

Task<SiteRoutingResult<Json>> NativeSiteRoutingGateway::call(std::string method, Json arguments) {
  return awaitReply(WithDeadline(channels_.Invoke(kChannel, std::move(method), std::move(arguments)), kDeadline, clock_));
}

Task<SiteRoutingResult<SiteRoutingSettings>> NativeSiteRoutingGateway::getSettings() {
  // With no arguments, the request carries JSON null.
  return readSettings(call("getSettings", nullptr));
}

Task<SiteRoutingResult<SiteRoutingSaveResult>> NativeSiteRoutingGateway::saveSettings(bool enabled,
                                                                                      bool bypassRussianDomains,
                                                                                      std::set<std::string> domains) {
  // Starting from an explicit array makes an empty selection go as [] rather than null.
  Json list = Json::array();
  for (const std::string& domain : domains) list.push_back(domain);  // a set iterates in ascending order
  Json arguments = {{"enabled", enabled}, {"bypassRussianDomains", bypassRussianDomains}, {"excludedDomains", list}};
  return readAs<SiteRoutingSaveResult>(call("saveSettings", std::move(arguments)));
}

Task<SiteRoutingResult<SiteRoutingDomain>> NativeSiteRoutingGateway::normalizeDomain(std::string input) {
  return readAs<SiteRoutingDomain>(call("normalizeDomain", Json{{"input", std::move(input)}}));
}

}  // namespace ostrevane::app
