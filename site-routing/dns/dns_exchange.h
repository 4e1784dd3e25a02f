#pragma once

// The split DNS proxy's upstream round trips. An exchange forwards a query's bytes, unchanged,
// to a list of servers on port 53 over the transport the query came by, and returns the answer
// exactly as received: nothing is re-serialised and nothing cached.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/conn/conn.h"
#include "site-routing/dns/transport.h"

namespace ostrevane::siterouting {

using dnsBytes = std::vector<std::uint8_t>;

// (context, query message, via TCP) → answer message or error.
using DNSExchange = std::function<Result<dnsBytes>(const ContextPtr& ctx, std::span<const std::uint8_t> query,
                                                   bool viaTCP)>;

// One server: the query over TCP (2-byte length framing) or one UDP datagram, within 6 s or the
// context's deadline when that is earlier; the connection is closed in every case (a
// cancellation closes it at once). Errors: the dial's, "DNS request too large" (TCP, more than
// 65,535 bytes), "short DNS response" (a TCP length below 12), read and write errors, and
// "mismatched DNS response" when query or answer does not decode, the answer is no response,
// the ids differ, either lacks exactly one question, or the questions differ in name bytes,
// type or class.
[[nodiscard]] Result<dnsBytes> exchangeOne(const ContextPtr& ctx, const ConnDialFunc& dial,
                                           const netaddr::Addr& server, std::span<const std::uint8_t> query,
                                           bool viaTCP);

// Asks each server in turn; the first answer wins, otherwise the last error ("DNS server
// unavailable" without servers).
[[nodiscard]] DNSExchange newDNSExchange(std::vector<netaddr::Addr> servers, ConnDialFunc dial);

// Writes until every byte is gone; a write that takes nothing without an error is an
// unexpected end of file.
[[nodiscard]] Status writeAll(platform::conn::Conn& conn, std::span<const std::uint8_t> bytes);

// Reads exactly buf.size() bytes from a stream.
[[nodiscard]] Status readFull(platform::conn::Conn& conn, std::span<std::uint8_t> buf);

}  // namespace ostrevane::siterouting
