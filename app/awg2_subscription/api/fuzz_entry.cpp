// The fuzz target of every reader of what the service and the native host answer, on the same
// bytes:
//   - the service API's response reading, then the activate and manifest documents;
//   - the update manifest;
//   - the site-routing answers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/awg2_subscription/api/api_client.h"
#include "app/main/update/update_info.h"
#include "app/site_routing/site_routing_values.h"

using namespace ostrevane::app;

extern "C" int ServiceFuzzAnswer(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Awg2Result<Json> object = readAwg2Response({200, text});
  if (object) {
    (void)Awg2ActivationResult::fromJson(*object);
    (void)Awg2Manifest::fromJson(*object);
  }
  if (std::optional<Json> decoded = parseJsonText(text)) {
    if (auto info = AppUpdateInfo::fromJson(*decoded)) {
      (void)info->summary();
      (void)info->toJson();
    }
    (void)SiteRoutingSettings::fromNative(*decoded);
    (void)SiteRoutingSaveResult::fromNative(*decoded);
    (void)SiteRoutingDomain::fromNative(*decoded);
  }
  return 0;
}
