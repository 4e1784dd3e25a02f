#pragma once

// The one wire format between the shell and the broker and between the broker and its worker:
// a 4-byte little-endian body length (1 to 8,388,608) followed by one compact UTF-8 JSON document,
// a Request in one direction and a Response in the other. The frame itself (length, limits and the
// nesting limit of 64 levels) is platform/frame's; a body nested deeper is an unreadable frame.
//
// The functions keep no state. Header and body are two writes, so every writer reachable from
// more than one task must hold its own lock across the whole of WriteFrame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/frame/frame.h"
#include "site-routing/internal/rpc/stream.h"

namespace ostrevane::rpc {

using Json = nlohmann::json;

inline constexpr std::uint32_t kMaxFrameBytes = platform::frame::kMaxBodyBytes;

// An answer the caller is to see: a snake_case code and a short Russian sentence.
struct Error {
  std::string code;
  std::string message;
  bool operator==(const Error&) const = default;

  // As an error value of the native host; Find recovers it from a wrapped chain.
  ostrevane::Error ToError() const { return ostrevane::Error::Public(code, message); }
  static std::optional<Error> Find(const ostrevane::Error& error);
};

struct Request {
  std::uint64_t id = 0;
  std::string channel;
  std::string method;
  Json args;  // null when there are none
  bool hasArgs = false;  // the body had an "args" key (its value may still be null)
};

struct Response {
  std::uint64_t id = 0;
  Json result;  // null when there is none or when the request failed
  std::optional<Error> error;
};

// The error returned for a clean end of the stream before a new frame has ErrorKind::kEndOfInput;
// an end inside a header or body has kUnexpectedEnd.
Status ReadFrame(Reader& reader, Request& target);
Status ReadFrame(Reader& reader, Response& target);

Status WriteFrame(Writer& writer, const Request& request);
Status WriteFrame(Writer& writer, const Response& response);

// Writes the whole buffer; a writer that accepts nothing without an error is a short write.
Status writeAll(Writer& writer, std::span<const std::uint8_t> data);

// The compact JSON texts of the two records, keys in wire order.
std::string EncodeRequest(const Request& request);
std::string EncodeResponse(const Response& response);

}  // namespace ostrevane::rpc
