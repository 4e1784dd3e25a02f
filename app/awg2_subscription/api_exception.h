#pragma once

// The one failure of the service API client and of the controller's subscription tasks: a machine
// code in snake case and the HTTP status (0 when none applies). It can be thrown or carried as a
// value, e.g. in std::expected.

#include <exception>
#include <string>

namespace ostrevane::app {

class Awg2ApiException : public std::exception {
 public:
  Awg2ApiException(std::string code, int httpStatus);

  const std::string& code() const { return code_; }
  int httpStatus() const { return httpStatus_; }

  // "Awg2ApiException(<code>, <status>)".
  const std::string& toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Worth retrying: a network failure or time-out without a status, or status 500, 502, 503, 504.
  bool isTransient() const;

  // The Russian sentence shown to the user. Callers test for "request_cancelled" before asking.
  std::string publicMessage() const;

  bool operator==(const Awg2ApiException& other) const {
    return code_ == other.code_ && httpStatus_ == other.httpStatus_;
  }

 private:
  std::string code_;
  int httpStatus_;
  std::string text_;
};

}  // namespace ostrevane::app
