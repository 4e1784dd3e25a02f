/*
 * Decodes connect arguments and their site-routing settings from JSON, encodes them back, and
 * checks their size limits. Both decoders read through the lenient helpers and turn any failure
 * into the public invalid-profile error. The encoders always write every key, including the nested
 * settings, so decoding what they produce gives back an equal record.
 */
#include "site-routing/internal/tunnel/records.h"

#include "site-routing/internal/tunnel/lenient_json.h"

namespace ostrevane::tunnel {
namespace {

// Reads the three fields in order and stops at the first that fails, so `out` may be left partly
// filled; every caller turns false into an error and drops the record.
bool ReadSiteRouting(const nlohmann::json& value, SiteRouting& out) {
  if (!value.is_object()) return false;
  return lenient::Read(lenient::Find(value, "enabled"), out.enabled) &&
         lenient::Read(lenient::Find(value, "bypassRussianDomains"), out.bypassRussianDomains) &&
         lenient::Read(lenient::Find(value, "excludedDomains"), out.excludedDomains);
}

}  // namespace

Error InvalidProfile(std::string_view message) {
  return Error::Public(std::string(kInvalidProfileCode), std::string(message));
}

Result<SiteRouting> DecodeSiteRouting(const nlohmann::json& value) {
  SiteRouting settings;
  // Null decodes to the default record: both flags false and no excluded domains.
  if (value.is_null()) return settings;
  if (!ReadSiteRouting(value, settings)) return Fail(InvalidProfile(kInvalidArgumentsMessage));
  return settings;
}

Result<ConnectArgs> DecodeConnectArgs(const nlohmann::json& value) {
  ConnectArgs args;
  if (value.is_null()) return args;
  // The chain stops at the first wrong-typed field. A missing key keeps that field's default.
  const bool ok = value.is_object() && lenient::Read(lenient::Find(value, "profileId"), args.profileId) &&
                  lenient::Read(lenient::Find(value, "profileName"), args.profileName) &&
                  lenient::Read(lenient::Find(value, "protocol"), args.protocol) &&
                  lenient::Read(lenient::Find(value, "runtimeConfigPayload"), args.runtimeConfigPayload) &&
                  lenient::Read(lenient::Find(value, "isProbe"), args.isProbe) &&
                  lenient::Read(lenient::Find(value, "requestId"), args.requestId);
  if (!ok) return Fail(InvalidProfile(kInvalidArgumentsMessage));
  // An absent "siteRouting" key leaves the defaults. A present value must be an object, so an
  // array there is refused.
  if (const auto* site_routing = lenient::Find(value, "siteRouting")) {
    if (!ReadSiteRouting(*site_routing, args.siteRouting)) return Fail(InvalidProfile(kInvalidArgumentsMessage));
  }
  return args;
}

nlohmann::json EncodeSiteRouting(const SiteRouting& settings) {
  return {{"enabled", settings.enabled},
          {"bypassRussianDomains", settings.bypassRussianDomains},
          {"excludedDomains", settings.excludedDomains}};
}

nlohmann::json EncodeConnectArgs(const ConnectArgs& args) {
  return {{"profileId", args.profileId},
          {"profileName", args.profileName},
          {"protocol", args.protocol},
          {"runtimeConfigPayload", args.runtimeConfigPayload},
          {"isProbe", args.isProbe},
          {"requestId", args.requestId},
          {"siteRouting", EncodeSiteRouting(args.siteRouting)}};
}

Status CheckConnectArgs(const ConnectArgs& args) {
  // The limits are inclusive and count bytes: 256 passes, 257 fails. runtimeConfigPayload is not
  // looked at here.
  if (args.profileId.size() > kMaxConnectIdBytes || args.requestId.size() > kMaxConnectIdBytes ||
      args.siteRouting.excludedDomains.size() > kMaxExcludedDomains) {
    return Fail(InvalidProfile(kInvalidArgumentsMessage));
  }
  return Ok();
}

}  // namespace ostrevane::tunnel
