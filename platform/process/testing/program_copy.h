#pragma once

// For tests that run a program of the build as another user. The build folder may be one only its
// owner can enter (a clone under /root, mode 0700): there the other user's exec fails. The copy
// lives in a temporary folder of its own that everyone may enter, and goes with this object.

#include <string>

namespace ostrevane::platform::process::testing {

class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // The copy, or empty when other users could not run one; then `why_not` says why (a test
  // skips with it).
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string folder_, path_, why_not_;
};

}  // namespace ostrevane::platform::process::testing
