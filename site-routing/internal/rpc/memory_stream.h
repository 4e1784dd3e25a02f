#pragma once

// In-memory streams for tests: a reader over fixed bytes (optionally a few bytes per call) and a
// writer that collects what it is given (optionally accepting only a few bytes per call).

#include <algorithm>
#include <string>

#include "site-routing/internal/rpc/stream.h"

namespace ostrevane::rpc {

class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string data, std::size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), data_.size() - pos_, chunk_});
    std::copy_n(data_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(std::size_t chunk = SIZE_MAX) : chunk_(chunk) {}
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    std::size_t n = std::min(data.size(), chunk_);
    data_.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  std::size_t chunk_;
};

// Frames a body the way a peer would, without checking it.
inline std::string RawFrame(const std::string& body, std::uint32_t length) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return out + body;
}
inline std::string RawFrame(const std::string& body) { return RawFrame(body, static_cast<std::uint32_t>(body.size())); }

}  // namespace ostrevane::rpc
