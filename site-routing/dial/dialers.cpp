/*
 * Builds the engine's direct and tunnel dial paths and the stub resolver for each path. A path
 * pairs a connection dial with a bare-socket dial over the same dialer or stack. The lambdas hold
 * that dialer or stack by shared pointer, so the path keeps it alive.
 */
#include "site-routing/dial/dialers.h"

#include "platform/conn/linux/socket_conn.h"
#include "site-routing/dns/round_robin.h"
#include "site-routing/internal/network/dialer.h"

namespace ostrevane::siterouting {

// Errors from the socket or from adoption pass through unchanged; on success the connection owns
// the descriptor.
Result<std::unique_ptr<platform::conn::Conn>> adoptSocket(Result<UniqueFd> socket) {
  if (!socket) return Fail(std::move(socket.error()));
  auto conn = platform::conn::SocketConn::Adopt(std::move(*socket));
  if (!conn) return Fail(std::move(conn.error()));
  return std::unique_ptr<platform::conn::Conn>(std::move(*conn));
}

dialPath directDialer(SocketProtector protector) {
  network::DialerOptions options;
  options.connect_timeout = kDirectConnectTimeout;
  options.keep_alive = kDirectKeepAlive;
  options.hook = std::move(protector);
  options.refused_text = "socket protection failed";
  // Both lambdas share this one const dialer, so connections and resolver sockets get the same
  // time-out, keep-alive and protector.
  auto dialer = std::make_shared<const network::Dialer>(std::move(options));
  dialPath path;
  path.socket = [dialer](const ContextPtr& ctx, Network network, const netaddr::AddrPort& to) {
    return dialer->Dial(ctx, network, to);
  };
  path.dial = [dialer](const ContextPtr& ctx, std::string_view network, const netaddr::AddrPort& to) {
    return adoptSocket(dialer->Dial(ctx, dialNetwork(network), to));
  };
  return path;
}

dialPath tunnelDialer(std::shared_ptr<packetStack> outbound) {
  dialPath path;
  path.socket = [outbound](const ContextPtr& ctx, Network network, const netaddr::AddrPort& to) {
    // Every network other than kTcp is handed to the stack as "udp".
    return outbound->DialSocket(ctx, network == Network::kTcp ? "tcp" : "udp", to);
  };
  path.dial = [outbound](const ContextPtr& ctx, std::string_view network, const netaddr::AddrPort& to) {
    return outbound->Dial(ctx, network, to.addr(), to.port());
  };
  return path;
}

std::shared_ptr<const StubResolver> newPathResolver(std::vector<netaddr::Addr> servers, DialFunc dial) {
  // The round-robin counter lives in this RoundRobinDialer, which the lambda shares. It therefore
  // advances across all lookups of this resolver and no other.
  auto rr = std::make_shared<RoundRobinDialer>(std::move(servers), std::move(dial), "DNS server unavailable");
  return std::make_shared<const StubResolver>(
      [rr](const ContextPtr& ctx, Network network) { return rr->Dial(ctx, network); });
}

}  // namespace ostrevane::siterouting
