#pragma once

// Byte streams that frames travel on. Read returns 0 only at the end of the stream.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/error.h"

namespace ostrevane::rpc {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
};

// Reads and writes a file descriptor it does not own, retrying interrupted calls.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;

 private:
  int fd_;
};

}  // namespace ostrevane::rpc
