#pragma once

// The inbound stack's UDP forwarder. A datagram of a 4-tuple that has no endpoint is not
// injected; the handler gets it as a request. CreateEndpoint makes a transparent socket bound to
// the original destination and connected to the sender, and only then injects the datagram, so
// tproxy delivers it (and every later one of the 4-tuple) to that socket. Without an endpoint the
// datagram is dropped: the kernel never sees it, so no port-unreachable goes back.
//
// Threads: Handle runs on the injecting thread and calls the handler there. Endpoints leave the
// table when they are closed, together with their socket, so the next datagram starts a new
// request.

#include <mutex>
#include <unordered_set>

#include "platform/conn/linux/socket_conn.h"
#include "platform/netstack/linux/flow_key.h"
#include "platform/netstack/linux/link.h"
#include "platform/netstack/linux/namespace.h"

namespace ostrevane::platform::netstack {

class UDPForwarder : public std::enable_shared_from_this<UDPForwarder> {
 public:
  // `ns` must outlive the forwarder or its Close, whichever comes first.
  UDPForwarder(std::shared_ptr<Link> link, NetNamespace* ns, conn::SocketConnOptions conn_options);

  void SetHandler(UDPHandler handler);
  // Takes a datagram of the link (true). One of a flow with an endpoint is injected here, under
  // the lock Forget takes, so it reaches the endpoint's socket, or once the endpoint is
  // forgotten starts a new request: never the kernel with no socket to take it.
  bool Handle(std::span<const std::uint8_t> packet, const FlowId& id);
  void Close();

  // For the requests and endpoints.
  [[nodiscard]] Result<std::unique_ptr<conn::Conn>> CreateEndpoint(const FlowId& id,
                                                                    std::span<const std::uint8_t> datagram);
  // Takes the endpoint out of the table and closes its socket, as one step for Handle.
  void Forget(const FlowId& id, conn::Conn& socket);

 private:
  const std::shared_ptr<Link> link_;
  const conn::SocketConnOptions conn_options_;

  // Held while an endpoint is made, so Close waits for it before the namespace goes away, and
  // while a datagram of an endpoint's flow goes in, so Forget waits for it.
  std::mutex mu_;
  NetNamespace* ns_;                                       // guarded by mu_; null once closed
  std::unordered_set<FlowId, FlowIdHash> endpoints_;       // guarded by mu_
  UDPHandler handler_;                                     // guarded by mu_
};

}  // namespace ostrevane::platform::netstack
