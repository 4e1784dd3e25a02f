/*
 * Rewrites the settings text line by line into a new buffer, replacing each endpoint line with its
 * resolved literal form and copying the other lines unchanged. An endpoint is split into host and
 * port, and the port is parsed by hand. The host is used as a literal or looked up through the
 * physical network, and the first endpoint failure ends the whole call. Because the output carries
 * the private key, it grows only through AppendKept and is wiped on exit. The peer count is
 * checked only after every line has been read.
 */
#include "site-routing/internal/tunnel/resolve_settings.h"

#include <algorithm>

#include "platform/base/wipe.h"
#include "site-routing/policy/synthetic.h"

namespace ostrevane::tunnel {
namespace {

using netaddr::Addr;

constexpr std::string_view kEndpointKey = "endpoint=";
constexpr std::string_view kPublicKeyKey = "public_key=";

// A decimal port of 1 to 65535; leading zeros are allowed, signs are not.
std::optional<uint16_t> PeerPort(std::string_view text) {
  // The length cap only bounds the loop, since a value over 65535 is already refused digit by
  // digit. For example, "0443" gives 443, but seventeen zeros are refused for length.
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool Usable(const Addr& addr) { return !addr.IsUnspecified() && !addr.IsMulticast() && !siterouting::IsFake(addr); }

Result<Addr> PeerAddress(const ContextPtr& ctx, std::string_view host, EndpointResolver& network) {
  // A literal is unmapped and checked for usability but is not matched against the network's
  // families. Only looked-up answers are filtered by family.
  if (auto literal = Addr::Parse(host)) {
    const Addr addr = literal->Unmap();
    if (!Usable(addr)) return Fail("peer address unavailable");
    return addr;
  }
  auto answer = network.LookupHost(ctx, host);
  if (!answer) return Fail(answer.error().Wrap("peer address unavailable"));
  for (const Addr& candidate : *answer) {
    const Addr addr = candidate.Unmap();
    // Takes the first answer of a family the network has. If that answer is unusable, the loop
    // stops instead of trying later answers, so a usable address further down never replaces it.
    if ((addr.Is4() && network.HasIPv4()) || (addr.Is6() && network.HasIPv6())) {
      if (!Usable(addr)) break;
      return addr;
    }
  }
  return Fail("peer address unavailable");
}

Result<std::string> ResolveEndpointLine(const ContextPtr& ctx, std::string_view rest, EndpointResolver& network) {
  auto parts = netaddr::SplitHostPort(rest);
  // An empty host counts as an address error. The port is parsed only after the host part splits.
  if (!parts || parts->first.empty()) return Fail("invalid peer address");
  auto port = PeerPort(parts->second);
  if (!port) return Fail("invalid peer port");
  auto addr = PeerAddress(ctx, parts->first, network);
  if (!addr) return std::unexpected(std::move(addr.error()));
  return std::string(kEndpointKey) + netaddr::AddrPort(*addr, *port).ToString();
}

// The output holds the private key: a buffer that must grow is copied and wiped, never just let go.
void AppendKept(std::string& out, std::string_view piece) {
  // Example: with capacity 100, size 98 and a 10-byte piece, 108 bytes are needed, so a 200-byte
  // buffer is made, filled, and swapped in after the old one is wiped. When the piece fits, it is
  // appended in place and no block is freed.
  if (out.size() + piece.size() > out.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(out.capacity() * 2, out.size() + piece.size()));
    bigger += out;
    Wipe(out);
    out = std::move(bigger);
  }
  out += piece;
}

}  // namespace

Result<std::string> resolveSettings(const ContextPtr& ctx, std::string_view settings, EndpointResolver& network) {
  std::string out;
  WipeOnExit wipe(out);  // what is left of it after a failure, or after it was handed over
  // Reserving the input's size means the buffer grows only when an endpoint is rewritten longer
  // than its original line.
  out.reserve(settings.size());
  size_t peers = 0;
  for (size_t start = 0;;) {
    // With no further line feed, newline is npos and the substring runs to the end. A line feed is
    // written back only when one was found, so a text without a final line feed comes back without
    // one.
    const size_t newline = settings.find('\n', start);
    const std::string_view line = settings.substr(start, newline - start);
    if (line.starts_with(kPublicKeyKey)) ++peers;
    if (line.starts_with(kEndpointKey)) {
      auto rewritten = ResolveEndpointLine(ctx, line.substr(kEndpointKey.size()), network);
      // An endpoint error returns at once, before the peer count, so it is reported even when the
      // count would also fail.
      if (!rewritten) return rewritten;
      AppendKept(out, *rewritten);
    } else {
      AppendKept(out, line);
    }
    if (newline == std::string_view::npos) break;
    AppendKept(out, "\n");
    start = newline + 1;
  }
  if (peers != 1) return Fail("exactly one tunnel peer required");
  return out;
}

}  // namespace ostrevane::tunnel
