#pragma once

// The inbound stack's TCP forwarder. The SYN of a new flow is held here, not injected: the
// system gets no answer until the handler has decided (so its handshake completes only once the
// remote side stands). Then:
//   - CreateEndpoint injects the held SYN; tproxy hands it to the transparent listener, whose
//     SYN-ACK leaves from the original destination; the acceptor thread takes the finished
//     connection and gives it to the waiting request by its 4-tuple;
//   - Complete(reset) answers the SYN with a RST built here; Complete(false) drops it.
// At most max_in_flight requests are held or handshaking; a further SYN is dropped (the system
// sends it again). A SYN retransmitted while its request is held is dropped; once released it
// is injected, so the kernel answers it as a retransmission.
//
// Threads: Hold runs on the injecting thread and calls the handler there; the acceptor runs on
// a thread of its own. The forwarder is shared with the requests it made; after Close they fail.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/conn/linux/socket_conn.h"
#include "platform/netstack/linux/flow_key.h"
#include "platform/netstack/linux/link.h"
#include "platform/netstack/linux/setup.h"
#include "platform/netstack/packet.h"

namespace ostrevane::platform::netstack {

class TCPForwarder : public std::enable_shared_from_this<TCPForwarder> {
 public:
  [[nodiscard]] static Result<std::shared_ptr<TCPForwarder>> Start(std::shared_ptr<Link> link, Listeners listeners,
                                                                   conn::SocketConnOptions conn_options);
  ~TCPForwarder();

  void SetHandler(TCPForwarderOptions options, TCPHandler handler);
  // Takes a SYN (without ACK) of the link; false when the stack should inject it itself.
  bool Hold(std::span<const std::uint8_t> packet, const FlowId& id, const TCPSegment& syn);
  void Close();

  // For the requests.
  [[nodiscard]] Result<std::unique_ptr<conn::Conn>> Release(const FlowId& id);
  void Refuse(const FlowId& id, bool reset);

 private:
  struct Entry {
    std::vector<std::uint8_t> syn;
    std::uint32_t seq = 0;
    bool released = false;
    UniqueFd accepted;
  };

  TCPForwarder(std::shared_ptr<Link> link, Listeners listeners, conn::EventFd stop,
               conn::SocketConnOptions conn_options);
  void AcceptRoutine(std::stop_token stop);
  void acceptOne(int listener);
  void resetLocked(const FlowId& id, std::uint32_t seq);

  const std::shared_ptr<Link> link_;
  Listeners listeners_;
  conn::EventFd stop_event_;
  const conn::SocketConnOptions conn_options_;

  std::mutex mu_;
  std::condition_variable accepted_;
  std::unordered_map<FlowId, Entry, FlowIdHash> entries_;  // guarded by mu_
  TCPHandler handler_;                                      // guarded by mu_
  int max_in_flight_ = 64;                                  // guarded by mu_
  bool closed_ = false;                                     // guarded by mu_
  std::jthread acceptor_;
};

}  // namespace ostrevane::platform::netstack
