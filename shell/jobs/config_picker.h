#pragma once

// The two local jobs behind pickConfig and openAccount. Each returns an answer object shaped
// like the native host's (the job thread adds its id): {"result": ...} or {"error": {code,
// message}}; every picker answer also carries "localPicker": true, which frees the picker.

#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process/opener.h"
#include "shell/jobs/file_chooser.h"
#include "shell/jobs/local_volume.h"
#include "shell/router/call_router.h"

namespace ostrevane::shell {

inline constexpr std::size_t kMaxConfigBytes = 524'288;

// The rules for a chosen file: local volume, regular file, at most kMaxConfigBytes (a byte-order
// mark included), the mark removed, no zero byte, valid UTF-8.
nlohmann::json ReadConfigFile(const std::string& path, const LocalVolumeCheck& volumes);

nlohmann::json PickConfigFile(FileChooser& chooser, const LocalVolumeCheck& volumes, std::stop_token stop);

// Opens "https://" + the service host + "/account/" with the desktop's opener.
nlohmann::json OpenAccountPage(platform::process::DesktopOpener& opener, std::stop_token stop);

// The jobs for the bridge; chooser, volumes and opener must outlive it.
LocalJobs MakeLocalJobs(FileChooser& chooser, const LocalVolumeCheck& volumes,
                        platform::process::DesktopOpener& opener);

}  // namespace ostrevane::shell
