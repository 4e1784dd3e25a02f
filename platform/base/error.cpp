/*
 * Errors form a chain: Wrap creates an outer error that copies the kind and errno and shares the
 * original as an immutable cause. Is and FindPublic walk the chain from outer to inner, while
 * Message joins all texts with ": " and adds the system text for the innermost errno.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <cstring>

namespace ostrevane {

namespace {

// kOther and any value not listed here give "error".
std::string_view KindText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kEndOfInput: return "end of input";
    case ErrorKind::kUnexpectedEnd: return "unexpected end of input";
    case ErrorKind::kShortWrite: return "short write";
    case ErrorKind::kCanceled: return "context canceled";
    case ErrorKind::kDeadlineExceeded: return "context deadline exceeded";
    case ErrorKind::kClosed: return "closed";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kInvalidArgument: return "invalid argument";
    case ErrorKind::kTooLarge: return "too large";
    case ErrorKind::kReadFailed: return "read failed";
    case ErrorKind::kOther: break;
  }
  return "error";
}

}  // namespace

Error::Error(std::string text, ErrorKind kind, int errnum) : text_(std::move(text)), kind_(kind), errnum_(errnum) {}

Error Error::FromErrno(std::string text, int errnum) {
  // Only ENOENT gets a kind of its own; every other errno is kOther.
  ErrorKind kind = errnum == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther;
  return Error(std::move(text), kind, errnum);
}

Error Error::FromErrno(std::string text) { return FromErrno(std::move(text), errno); }

Error Error::Public(std::string code, std::string message) {
  // The message is also the text, so Message() shows it.
  Error error(message);
  error.public_ = PublicError{std::move(code), std::move(message)};
  return error;
}

Error Error::OfKind(ErrorKind kind) { return Error(std::string(KindText(kind)), kind); }

Error Error::Wrap(std::string context) const {
  Error outer(std::move(context), kind_, errnum_);
  // The cause is stored const and shared, so copies of the outer error share one chain.
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

const PublicError* Error::FindPublic() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->public_) return &*e->public_;
  }
  return nullptr;
}

std::string Error::Message() const {
  std::string out = text_;
  const Error* e = this;
  while (e->cause_) {
    e = e->cause_.get();
    out += ": ";
    out += e->text_;
  }
  // Only the innermost errno is printed. Wrap copies it outward, so printing each level would
  // repeat it. For example, FromErrno("open", ENOENT).Wrap("load") prints "load: open: " followed
  // by strerror(ENOENT).
  if (e->errnum_ != 0) {
    out += ": ";
    out += std::strerror(e->errnum_);
  }
  return out;
}

}  // namespace ostrevane
