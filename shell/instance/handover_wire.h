#pragma once

// The hand-over socket's messages. A later start (or an installer) connects to the running
// instance's socket, writes one request and reads one 8-byte answer:
//
//   request  = u32 kind, then for kind 1 (copy data): u64 tag, u32 byte count, the bytes
//              (UTF-16LE text with its terminating zero unit); kind 2 (close for update) has no body
//   answer   = i64 result (the window's answer to the message; 0 refuses)
//
// All integers are little-endian. The receiver reads the body only when its byte count is one a
// window could accept (at most 4,096), so a sender can never make it buffer more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::shell {

inline constexpr std::uint64_t kHandoverTag = 0x4F535452;  // "OSTR" from the most significant byte
inline constexpr std::uint32_t kMaxCopyDataBytes = 4096;
inline constexpr std::size_t kHandoverAnswerBytes = 8;

enum class HandoverKind : std::uint32_t {
  kCopyData = 1,
  kCloseForUpdate = 2,
};

struct HandoverRequest {
  HandoverKind kind = HandoverKind::kCopyData;
  std::uint64_t tag = 0;
  std::uint32_t byteCount = 0;
  // The bytes as sent; absent when the byte count is over kMaxCopyDataBytes.
  std::optional<std::string> bytes;
};

// The request for a launch code (empty: only bring the window forward).
std::string EncodeCopyData(std::u16string_view text);
// Any tag and bytes, for senders that must test the receiver's checks.
std::string EncodeCopyDataRaw(std::uint64_t tag, std::string_view bytes);
std::string EncodeCloseForUpdate();
std::string EncodeAnswer(std::int64_t result);
std::int64_t DecodeAnswer(std::string_view eightBytes);

// Reads one request from bytes as they arrive.
class HandoverReader {
 public:
  enum class State { kNeedMore, kComplete, kInvalid };

  State Feed(std::string_view bytes);
  State state() const { return state_; }
  const HandoverRequest& request() const { return request_; }

 private:
  State Parse();

  std::string buffer_;
  HandoverRequest request_;
  State state_ = State::kNeedMore;
};

}  // namespace ostrevane::shell
