/*
 * Runs the shell's local jobs: picking a configuration file through a chooser, reading it under
 * locality, size and encoding checks, and opening the account page with the desktop opener. Each
 * job answers with JSON holding either "result" or an "error" with a code and a user-facing
 * message, and picker answers also carry "localPicker": true. MakeLocalJobs captures the chooser,
 * volume check and opener by reference in the LocalJobs callables, so those objects must outlive
 * the returned jobs.
 */
#include "shell/jobs/config_picker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostrevane/build_settings.h"
#include "platform/base/unique_fd.h"
#include "shell/links/utf.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;

struct JobError {
  const char* code;
  const char* message;
};

constexpr JobError kPickerFailed{"file_picker_failed", "Не удалось открыть выбор файла."};
constexpr JobError kLocalFileRequired{"local_file_required", "Сначала сохраните конфигурацию на этот компьютер."};
constexpr JobError kReadFailed{"file_read_failed", "Не удалось прочитать выбранный файл."};
constexpr JobError kTooLarge{"file_too_large", "Размер конфигурации не должен превышать 512 КиБ."};
constexpr JobError kEncodingInvalid{"file_encoding_invalid", "Сохраните конфигурацию в кодировке UTF-8."};
constexpr JobError kAccountOpenFailed{"account_open_failed", "Не удалось открыть личный кабинет."};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

json ErrorAnswer(const JobError& error) { return json{{"error", {{"code", error.code}, {"message", error.message}}}}; }

json PickerAnswer(json answer) {
  answer["localPicker"] = true;
  return answer;
}

std::string FileName(const std::string& path) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name; a
  // name that is not valid UTF-8 is returned empty.
  std::string name = path.substr(path.rfind('/') + 1);
  return IsValidUtf8(name) ? name : std::string();
}

// Reads at most `limit` bytes; false on a read error.
bool ReadUpTo(int fd, std::size_t limit, std::string& out) {
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

}  // namespace

json ReadConfigFile(const std::string& path, const LocalVolumeCheck& volumes) {
  if (!volumes.IsLocal(path)) return ErrorAnswer(kLocalFileRequired);
  // Non-blocking, so opening a FIFO cannot hold the job thread; only regular files are read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ErrorAnswer(kReadFailed);
  std::string bytes;
  // Reading one byte past the limit tells a file of exactly kMaxConfigBytes from a longer one,
  // without reading all of a large file.
  if (!ReadUpTo(fd.get(), kMaxConfigBytes + 1, bytes)) return ErrorAnswer(kReadFailed);
  if (bytes.size() > kMaxConfigBytes) return ErrorAnswer(kTooLarge);
  std::string_view text = bytes;
  // A leading UTF-8 byte order mark is dropped and is not part of the returned content.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // NUL is valid UTF-8, so it needs its own check.
  if (text.find('\0') != std::string_view::npos || !IsValidUtf8(text)) return ErrorAnswer(kEncodingInvalid);
  return json{{"result", {{"content", std::string(text)}, {"name", FileName(path)}}}};
}

json PickConfigFile(FileChooser& chooser, const LocalVolumeCheck& volumes, std::stop_token stop) {
  ChooserOutcome outcome = chooser.Choose(stop);
  switch (outcome.kind) {
    case ChooserOutcome::Kind::kCancelled:
      return PickerAnswer(json{{"result", nullptr}});
    case ChooserOutcome::Kind::kFailed:
      return PickerAnswer(ErrorAnswer(kPickerFailed));
    case ChooserOutcome::Kind::kNotLocal:
      return PickerAnswer(ErrorAnswer(kLocalFileRequired));
    case ChooserOutcome::Kind::kPicked:
      break;
  }
  // The picked path goes through the same locality and file checks as a direct read.
  return PickerAnswer(ReadConfigFile(outcome.path, volumes));
}

json OpenAccountPage(platform::process::DesktopOpener& opener, std::stop_token stop) {
  const std::string address = "https://" + std::string(build::kServiceHost) + "/account/";
  if (!opener.Open(address, std::move(stop))) return ErrorAnswer(kAccountOpenFailed);
  return json{{"result", nullptr}};
}

LocalJobs MakeLocalJobs(FileChooser& chooser, const LocalVolumeCheck& volumes,
                        platform::process::DesktopOpener& opener) {
  return LocalJobs{
      .pickConfig = [&chooser, &volumes](std::stop_token stop) { return PickConfigFile(chooser, volumes, stop); },
      .openAccount = [&opener](std::stop_token stop) { return OpenAccountPage(opener, stop); }};
}

}  // namespace ostrevane::shell
