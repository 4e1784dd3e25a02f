/*
 * Reads and writes the JSON frames. A read passes through readFull, platform::frame::ReadBody
 * (header, length limit, body), a JSON parse and the field readers, which fill a fresh record.
 * That record replaces the target only when every field is valid, so a failed read leaves the
 * target as it was. A write builds compact JSON by hand in wire key order, and writeFrameText then
 * sends the header and the body through writeAll.
 */
#include "site-routing/internal/rpc/rpc.h"

#include <string_view>

namespace ostrevane::rpc {

namespace {

// When dumping, invalid UTF-8 inside strings is replaced with U+FFFD instead of throwing, so
// encoding cannot throw on bad bytes.
constexpr auto kDump = Json::error_handler_t::replace;

// Fills the buffer completely: an end before its first byte is kEndOfInput, after it kUnexpectedEnd.
Status readFull(Reader& reader, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A Read may return fewer bytes than asked, so each call continues at offset done.
    auto n = reader.Read({reinterpret_cast<std::uint8_t*>(buffer.data()) + done, buffer.size() - done});
    if (!n) return std::unexpected(n.error());
    // Example: a stream that ends with no header byte read gives kEndOfInput; one that ends after
    // 2 of the 4 header bytes gives kUnexpectedEnd.
    if (*n == 0) return Fail(ostrevane::Error::OfKind(done == 0 ? ErrorKind::kEndOfInput : ErrorKind::kUnexpectedEnd));
    done += *n;
  }
  return Ok();
}

Result<Json> readBody(Reader& reader) {
  auto body = platform::frame::ReadBody([&](std::span<char> buffer) { return readFull(reader, buffer); });
  if (!body) return std::unexpected(body.error());
  // With exceptions disabled, bad JSON comes back as a discarded value instead of being thrown.
  Json value = Json::parse(*body, nullptr, false);
  if (value.is_discarded()) return Fail("invalid JSON in RPC frame");
  // A body of plain null is accepted, and the ReadFrame overloads then return a record with all
  // defaults.
  if (!value.is_null() && !value.is_object()) return Fail("RPC frame is not a JSON object");
  return value;
}

// A missing key or JSON null leaves the field as it is, like the decoders on the other side.
Status readId(const Json& object, std::uint64_t& id) {
  auto it = object.find("id");
  if (it == object.end() || it->is_null()) return Ok();
  // Negative numbers, fractions and values above 2^64−1 all fail this check, because none of them
  // is stored as an unsigned integer.
  if (!it->is_number_unsigned()) return Fail("invalid RPC id");
  id = it->get<std::uint64_t>();
  return Ok();
}

Status readString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(std::string("invalid RPC ") + key);
  out = it->get<std::string>();
  return Ok();
}

Status readError(const Json& object, std::optional<Error>& out) {
  auto it = object.find("error");
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_object()) return Fail("invalid RPC error");
  Error error;
  // A missing code or message stays an empty string.
  if (auto st = readString(*it, "code", error.code); !st) return st;
  if (auto st = readString(*it, "message", error.message); !st) return st;
  out = std::move(error);
  return Ok();
}

Status writeFrameText(Writer& writer, const std::string& body) {
  // An oversized body fails here, before any byte reaches the writer.
  auto header = platform::frame::EncodeHeader(body.size());
  if (!header) return std::unexpected(header.error());
  if (auto st = writeAll(writer, *header); !st) return st;
  return writeAll(writer, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

std::string dumpString(const std::string& text) { return Json(text).dump(-1, ' ', false, kDump); }

}  // namespace

std::optional<Error> Error::Find(const ostrevane::Error& error) {
  const PublicError* found = error.FindPublic();
  if (found == nullptr) return std::nullopt;
  return Error{found->code, found->message};
}

Status ReadFrame(Reader& reader, Request& target) {
  auto body = readBody(reader);
  if (!body) return std::unexpected(body.error());
  Request decoded;
  if (body->is_object()) {
    if (auto st = readId(*body, decoded.id); !st) return st;
    if (auto st = readString(*body, "channel", decoded.channel); !st) return st;
    if (auto st = readString(*body, "method", decoded.method); !st) return st;
    if (auto it = body->find("args"); it != body->end()) {
      // args may be of any JSON type; hasArgs is what tells an explicit null from a missing key.
      decoded.args = std::move(*it);
      decoded.hasArgs = true;
    }
  }
  // The target is assigned only after every field has passed.
  target = std::move(decoded);
  return Ok();
}

Status ReadFrame(Reader& reader, Response& target) {
  auto body = readBody(reader);
  if (!body) return std::unexpected(body.error());
  Response decoded;
  if (body->is_object()) {
    if (auto st = readId(*body, decoded.id); !st) return st;
    // result is kept unchecked, whatever its type.
    if (auto it = body->find("result"); it != body->end()) decoded.result = std::move(*it);
    if (auto st = readError(*body, decoded.error); !st) return st;
  }
  target = std::move(decoded);
  return Ok();
}

std::string EncodeRequest(const Request& request) {
  std::string out = "{\"id\":" + std::to_string(request.id);
  out += ",\"channel\":" + dumpString(request.channel);
  out += ",\"method\":" + dumpString(request.method);
  // A default Request has null args, so it encodes as "args":null.
  out += ",\"args\":" + request.args.dump(-1, ' ', false, kDump) + "}";
  return out;
}

std::string EncodeResponse(const Response& response) {
  std::string out = "{\"id\":" + std::to_string(response.id);
  // When an error is set, the result is written as null whatever it holds; a Response with result
  // 5 and an error encodes "result":null.
  out += ",\"result\":" + (response.error ? std::string("null") : response.result.dump(-1, ' ', false, kDump));
  if (response.error) {
    out += ",\"error\":{\"code\":" + dumpString(response.error->code);
    out += ",\"message\":" + dumpString(response.error->message) + "}";
  }
  out += "}";
  return out;
}

Status WriteFrame(Writer& writer, const Request& request) { return writeFrameText(writer, EncodeRequest(request)); }

Status WriteFrame(Writer& writer, const Response& response) { return writeFrameText(writer, EncodeResponse(response)); }

Status writeAll(Writer& writer, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    auto n = writer.Write(data);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return Fail(ostrevane::Error::OfKind(ErrorKind::kShortWrite));
    // min keeps subspan in range if a writer reports more bytes than it was given.
    data = data.subspan(std::min(*n, data.size()));
  }
  return Ok();
}

}  // namespace ostrevane::rpc
