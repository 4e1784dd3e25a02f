#pragma once

// The error value of every fallible native operation: a short lower-case English text, the errno
// of the system call that failed (0 when none), an optional kind that callers test for, an
// optional public answer (code and Russian message) meant for the user, and the cause it wraps.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane {

// Conditions that callers tell apart without comparing texts.
enum class ErrorKind {
  kOther,
  kEndOfInput,       // a stream ended cleanly where a new record could begin
  kUnexpectedEnd,    // a stream ended inside a record
  kShortWrite,       // a writer accepted nothing without reporting an error
  kCanceled,         // the operation's context was cancelled
  kDeadlineExceeded, // the operation's context passed its deadline
  kClosed,           // the object was closed
  kNotFound,         // the file or item does not exist
  kInvalidArgument,  // the request or argument cannot be used as given
  kTooLarge,         // a size limit was passed
  kReadFailed,       // an answer had begun to arrive and could not be read whole
};

// An answer meant for the user: a machine code in snake case and a short Russian sentence.
struct PublicError {
  std::string code;
  std::string message;
  bool operator==(const PublicError&) const = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther, int errnum = 0);

  // The system call failed with errnum (errno by default).
  static Error FromErrno(std::string text, int errnum);
  static Error FromErrno(std::string text);
  static Error Public(std::string code, std::string message);
  static Error OfKind(ErrorKind kind);

  // A new error with context text that keeps this one as its cause, its kind and its errno.
  [[nodiscard]] Error Wrap(std::string context) const;

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  int errnum() const { return errnum_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;
  // The public answer of this error or of the nearest error it wraps that has one.
  const PublicError* FindPublic() const;
  // "context: cause text: errno text", the whole chain in one line.
  std::string Message() const;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kOther;
  int errnum_ = 0;
  std::optional<PublicError> public_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> FailErrno(std::string text, int errnum) {
  return std::unexpected(Error::FromErrno(std::move(text), errnum));
}
inline std::unexpected<Error> FailErrno(std::string text) {
  return std::unexpected(Error::FromErrno(std::move(text)));
}
inline Status Ok() { return {}; }

}  // namespace ostrevane
