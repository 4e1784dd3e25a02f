/*
 * Sends service HTTP requests through the native channel ostrevane/awg2-http and turns its replies
 * into results. request packs the request into JSON arguments and invokes the channel under a
 * local deadline on the app clock. readAnswer passes the reply to readReply, which validates it.
 * failureCode and isTransientFailure look only at the Awg2ApiException alternative of a failure.
 */
#include "app/async/async.h"
#include "app/awg2_subscription/api/api_client.h"
#include "app/awg2_subscription/api/http_transport.h"

namespace ostrevane::app {

namespace {

constexpr char kChannel[] = "ostrevane/awg2-http";

Task<Awg2Result<Awg2HttpResponse>> readAnswer(Task<std::optional<ChannelReply>> answer) {
  std::optional<ChannelReply> reply = co_await answer;
  // No reply becomes network_timeout.
  if (!reply) co_return serviceError("network_timeout");
  co_return NativeAwg2HttpTransport::readReply(*reply);
}

}  // namespace

// Empty for any failure that is not a service error, such as a FormatError.
std::string failureCode(const Awg2Failure& failure) {
  if (const auto* service = std::get_if<Awg2ApiException>(&failure)) return service->code();
  return {};
}

bool isTransientFailure(const Awg2Failure& failure) {
  const auto* service = std::get_if<Awg2ApiException>(&failure);
  return service && service->isTransient();
}

Json NativeAwg2HttpTransport::wireArguments(const Awg2HttpRequest& request) {
  Json arguments = Json::object();
  arguments["method"] = request.method;
  arguments["url"] = request.url;
  if (request.bearer) arguments["bearer"] = *request.bearer;
  if (request.body) arguments["body"] = *request.body;
  arguments["readTimeoutMs"] = request.responseTimeout.count();
  return arguments;
}

Awg2Result<Awg2HttpResponse> NativeAwg2HttpTransport::readReply(const ChannelReply& reply) {
  // Only response_too_large and network_timeout pass through from the native side. Any other error
  // code, and a missing handler, becomes network_unavailable.
  if (reply.kind == ChannelReply::Kind::kError) {
    if (reply.code == "response_too_large" || reply.code == "network_timeout") return serviceError(reply.code);
    return serviceError("network_unavailable");
  }
  if (reply.kind == ChannelReply::Kind::kMissingHandler) return serviceError("network_unavailable");
  const Json* status = member(reply.value, "statusCode");
  const Json* body = member(reply.value, "body");
  const bool integral = status && (status->is_number_integer() || status->is_number_unsigned());
  // The status must be an integer from 100 to 599 and the body must be a string. For example,
  // statusCode 99 or a numeric body gives a format error.
  if (!integral || status->get<std::int64_t>() < 100 || status->get<std::int64_t>() > 599 || !body || !body->is_string()) {
    return std::unexpected(Awg2Failure(FormatError{"Invalid AWG2 HTTP response"}));
  }
  if (body->get_ref<const std::string&>().size() > Awg2ApiClient::kMaxResponseBytes) return serviceError("response_too_large");
  return Awg2HttpResponse{static_cast<int>(status->get<std::int64_t>()), body->get<std::string>()};
}

Task<Awg2Result<Awg2HttpResponse>> NativeAwg2HttpTransport::request(Awg2HttpRequest request) {
  // The native side gets readTimeoutMs itself; the local deadline is kTransportGrace longer.
  const auto wait = request.responseTimeout + Awg2ApiClient::kTransportGrace;
  return readAnswer(WithDeadline(channels_.Invoke(kChannel, "request", wireArguments(request)), wait, clock_));
}

}  // namespace ostrevane::app
