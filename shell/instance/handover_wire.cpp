/*
 * Encodes hand-over messages as little-endian byte strings and parses one request incrementally on
 * the receiving side. The encoders append fixed-width fields with PutLittle. HandoverReader::Feed
 * appends each arriving piece to its buffer and parses the whole buffer again. It stays kNeedMore
 * until the header and body are present, then latches kComplete or kInvalid, and after that it
 * ignores any further bytes.
 */
#include "shell/instance/handover_wire.h"

namespace ostrevane::shell {
namespace {

constexpr std::size_t kKindBytes = 4;
// A copy-data header is kind (4) + tag (8) + byte count (4) = 16 bytes, so the body starts at
// offset 16.
constexpr std::size_t kCopyHeaderBytes = kKindBytes + 8 + 4;

// Appends the low `bytes` bytes of value, least significant first; e.g. 0x0102 with 2 appends 02
// then 01.
void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetLittle(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  // The unsigned char cast keeps bytes above 0x7F from sign-extending into the high bits; the
  // caller must make sure that at + bytes is within the input.
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string EncodeCopyData(std::u16string_view text) {
  std::string bytes;
  // Two bytes per UTF-16 unit plus a zero terminator unit: u"ab" gives 6 body bytes, 22 bytes in
  // all with the header.
  for (char16_t unit : text) PutLittle(bytes, unit, 2);
  PutLittle(bytes, 0, 2);
  return EncodeCopyDataRaw(kHandoverTag, bytes);
}

std::string EncodeCopyDataRaw(std::uint64_t tag, std::string_view bytes) {
  std::string out;
  PutLittle(out, static_cast<std::uint32_t>(HandoverKind::kCopyData), 4);
  PutLittle(out, tag, 8);
  PutLittle(out, bytes.size(), 4);
  out.append(bytes);
  return out;
}

std::string EncodeCloseForUpdate() {
  std::string out;
  PutLittle(out, static_cast<std::uint32_t>(HandoverKind::kCloseForUpdate), 4);
  return out;
}

std::string EncodeAnswer(std::int64_t result) {
  std::string out;
  PutLittle(out, static_cast<std::uint64_t>(result), 8);
  return out;
}

std::int64_t DecodeAnswer(std::string_view eightBytes) {
  return static_cast<std::int64_t>(GetLittle(eightBytes, 0, 8));
}

HandoverReader::State HandoverReader::Feed(std::string_view bytes) {
  // Once complete or invalid, the reader buffers nothing more.
  if (state_ != State::kNeedMore) return state_;
  buffer_.append(bytes);
  state_ = Parse();
  return state_;
}

HandoverReader::State HandoverReader::Parse() {
  if (buffer_.size() < kKindBytes) return State::kNeedMore;
  auto kind = static_cast<std::uint32_t>(GetLittle(buffer_, 0, 4));
  // A close-for-update request is complete on its 4 kind bytes alone; any kind other than 1 or 2
  // is invalid as soon as those 4 bytes arrive.
  if (kind == static_cast<std::uint32_t>(HandoverKind::kCloseForUpdate)) {
    request_.kind = HandoverKind::kCloseForUpdate;
    return State::kComplete;
  }
  if (kind != static_cast<std::uint32_t>(HandoverKind::kCopyData)) return State::kInvalid;
  if (buffer_.size() < kCopyHeaderBytes) return State::kNeedMore;
  request_.kind = HandoverKind::kCopyData;
  request_.tag = GetLittle(buffer_, 4, 8);
  request_.byteCount = static_cast<std::uint32_t>(GetLittle(buffer_, 12, 4));
  // A count over kMaxCopyDataBytes completes at once with bytes left unset, so the reader never
  // waits for or buffers a body that large.
  if (request_.byteCount > kMaxCopyDataBytes) return State::kComplete;
  // E.g. a count of 6 needs 16 + 6 = 22 buffered bytes.
  if (buffer_.size() < kCopyHeaderBytes + request_.byteCount) return State::kNeedMore;
  request_.bytes = buffer_.substr(kCopyHeaderBytes, request_.byteCount);
  return State::kComplete;
}

}  // namespace ostrevane::shell
