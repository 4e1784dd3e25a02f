/*
 * Judges a service answer in order: the size limit, then JSON decoding of a non-blank body, then
 * the status range, then a true success flag. Failures carry the body's error field, or
 * request_failed.
 */
#include "app/awg2_subscription/api/api_client.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

std::string errorCodeOf(const Json& object) { return textForm(member(object, "error")).value_or("request_failed"); }

}  // namespace

Awg2Result<Json> readAwg2Response(const Awg2HttpResponse& response) {
  if (response.body.size() > Awg2ApiClient::kMaxResponseBytes) return serviceError("response_too_large", 0);
  Json object = Json::object();
  if (!trimText(response.body).empty()) {
    std::optional<Json> decoded = parseJsonText(response.body);
    // A 500 with broken JSON keeps status 500; a 200 reports 0.
    if (!decoded) return serviceError("invalid_server_response", response.statusCode >= 400 ? response.statusCode : 0);
    if (decoded->is_object()) object = std::move(*decoded);
  }
  if (response.statusCode < 200 || response.statusCode > 299) return serviceError(errorCodeOf(object), response.statusCode);
  const Json* success = member(object, "success");
  if (!success || !success->is_boolean() || !success->get<bool>()) return serviceError(errorCodeOf(object), 0);
  return object;
}

}  // namespace ostrevane::app
