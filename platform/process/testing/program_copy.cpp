#include "platform/process/testing/program_copy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/process/testing/spawn_program.h"

namespace ostrevane::platform::process::testing {
namespace {

namespace fs = std::filesystem;

// True when any user may open `path`: every folder above it is searchable by all, and the file
// itself readable by all.
bool OpenToAll(const fs::path& path) {
  std::error_code error;
  fs::path file = fs::canonical(path, error);
  struct stat st{};
  if (error || ::stat(file.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return false;
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

// The first shared library the program loads that another user could not open (a library of the
// build found through its run path), or empty.
std::string UnreachableLibrary(const std::string& program) {
  std::istringstream lines(CommandOutput("ldd '" + program + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    // "\tlibx.so.1 => /usr/lib/libx.so.1 (0x...)" or "\t/lib64/ld-linux-x86-64.so.2 (0x...)"
    auto arrow = line.find("=> ");
    std::size_t start = arrow == std::string::npos ? line.find_first_not_of(" \t") : arrow + 3;
    if (start == std::string::npos || line[start] != '/') continue;
    std::string library = line.substr(start, line.find(' ', start) - start);
    if (!OpenToAll(library)) return library;
  }
  return {};
}

}  // namespace

ProgramCopy::ProgramCopy(const std::string& program) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  std::string folder = (temp / "ostrevane-program-XXXXXX").string();
  if (error || ::mkdtemp(folder.data()) == nullptr) {
    why_not_ = "no temporary folder for a copy of " + program;
    return;
  }
  folder_ = folder;
  fs::path copy = fs::path(folder_) / fs::path(program).filename();
  if (::chmod(folder_.c_str(), 0755) != 0 || !fs::copy_file(program, copy, error) || ::chmod(copy.c_str(), 0755) != 0) {
    why_not_ = "cannot copy " + program + " to " + folder_;
  } else if (!OpenToAll(copy)) {
    why_not_ = "other users cannot enter the temporary folder " + temp.string();
  } else if (auto library = UnreachableLibrary(copy.string()); !library.empty()) {
    why_not_ = program + " loads " + library + ", which other users cannot open";
  } else {
    path_ = copy.string();
  }
}

ProgramCopy::~ProgramCopy() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace ostrevane::platform::process::testing
