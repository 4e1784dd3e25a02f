#include "app/main/update/update_info.h"

namespace ostrevane::app {

UpdateResult<AppUpdateInfo> AppUpdateInfo::fromJson(const Json&) { return std::unexpected(AppUpdateException{}); }
Json AppUpdateInfo::toJson(bool) const { return Json::object(); }
std::optional<std::string> AppUpdateInfo::sizeLabel() const { return std::nullopt; }
std::string AppUpdateInfo::summary() const { return {}; }
std::optional<std::int64_t> lenientInteger(const Json*) { return std::nullopt; }
bool isSha256Hex(std::string_view) { return false; }

}  // namespace ostrevane::app
