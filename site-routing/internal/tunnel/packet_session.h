#pragma once

// The packet session through which the site-routing engine reads what the system sends into the
// adapter and writes what the system is to receive. One packet, or one frame, per call.
//
// Threads: Read is called by the engine's one reader, Write by its writers (serialised by the
// engine), Close from anywhere. Read and Write hold `mu_` shared and Close exclusively, and Close
// signals the stop event first, so the adapter session is ended only after every Read and Write in
// progress has left it. Ownership: the session borrows the adapter's device (a duplicate of its
// descriptor); the adapter may close the session and start another (a reconnection).

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/tun/adapter.h"

namespace ostrevane::tunnel {

class PacketSession {
 public:
  // startSession: a session with the adapter's ring capacity and its stop event.
  [[nodiscard]] static Result<std::unique_ptr<PacketSession>> Start(platform::tun::Adapter& adapter);
  ~PacketSession() { Close(); }

  // Waits for the next non-empty packet and copies as much of it as fits. End of input
  // (ErrorKind::kEndOfInput) once closed.
  [[nodiscard]] Result<std::size_t> Read(std::span<std::uint8_t> buffer);
  // Hands one packet to the system; an empty packet does nothing and returns 0. A full ring is
  // an error and the packet is not sent. ErrorKind::kClosed (EPIPE) once closed.
  [[nodiscard]] Result<std::size_t> Write(std::span<const std::uint8_t> packet);
  // The same by frames (platform/offload): the next frame, header first, into `frame` (room
  // for offload::kMaxFrame bytes), waiting like Read; and a frame's packet with its header,
  // failing like Write.
  [[nodiscard]] Result<std::size_t> ReadFrame(std::span<std::uint8_t> frame);
  [[nodiscard]] Status WriteFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  // Acts once; always succeeds.
  void Close();

 private:
  PacketSession(std::unique_ptr<platform::tun::Session> session, UniqueFd stop)
      : session_(std::move(session)), stop_(std::move(stop)) {}
  // Calls receive (the session's Receive or ReceiveFrame) until it yields something non-empty,
  // waiting on the session's descriptor and the stop event in between.
  template <typename Receive>
  Result<std::size_t> waitFor(Receive receive);

  std::unique_ptr<platform::tun::Session> session_;  // reset by Close under mu_ exclusively
  UniqueFd stop_;                                     // eventfd; stays signalled after Close
  std::shared_mutex mu_;
  std::atomic<bool> closed_{false};
};

}  // namespace ostrevane::tunnel
