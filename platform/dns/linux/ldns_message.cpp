/*
 * Implements message.h with the ldns library. ParseMessage decodes wire bytes into an ldns packet
 * and copies its header flags, questions and answers into a Message, while BuildQuery and
 * BuildReply assemble ldns packets and write them out in wire form. Names become text by cloning,
 * lower-casing with ldns_dname2canonical and printing, which gives the absolute lower-case form
 * message.h describes. ldns objects are held by unique_ptrs with ldns free functions, and the
 * buffers ldns allocates are copied into vectors and released with std::free.
 */
#include <cstdlib>
#include <memory>

#include "platform/dns/message.h"

// Last: ldns/common.h defines bool, true and false as macros, which break the C++ headers.
#include <ldns/ldns.h>

namespace ostrevane::platform::dns {

namespace {

struct PacketFree {
  void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
struct RdfFree {
  void operator()(ldns_rdf* rdf) const { ldns_rdf_deep_free(rdf); }
};
using PacketPtr = std::unique_ptr<ldns_pkt, PacketFree>;
using RdfPtr = std::unique_ptr<ldns_rdf, RdfFree>;

// Works on a clone because ldns_dname2canonical changes the name in place, and the caller's name
// must keep its letter case; a failed clone or print yields an empty string.
std::string NameText(const ldns_rdf* name) {
  RdfPtr copy(ldns_rdf_clone(name));
  if (!copy) return {};
  ldns_dname2canonical(copy.get());
  char* text = ldns_rdf2str(copy.get());
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

std::vector<Question> Questions(const ldns_pkt* packet) {
  std::vector<Question> out;
  const ldns_rr_list* list = ldns_pkt_question(packet);
  // A packet without a question list yields no questions.
  for (size_t i = 0; list != nullptr && i < ldns_rr_list_rr_count(list); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(list, i);
    const ldns_rdf* owner = ldns_rr_owner(rr);
    // The owner's raw bytes are kept before any lower-casing, so letter case survives for
    // byte-for-byte comparison.
    const uint8_t* wire = ldns_rdf_data(owner);
    out.push_back({NameText(owner), static_cast<uint16_t>(ldns_rr_get_type(rr)),
                   static_cast<uint16_t>(ldns_rr_get_class(rr)),
                   std::vector<uint8_t>(wire, wire + ldns_rdf_size(owner))});
  }
  return out;
}

// Record data back in wire form; ldns keeps it split into fields.
std::vector<uint8_t> RecordData(const ldns_rr* rr) {
  std::vector<uint8_t> out;
  // Joining the fields in order rebuilds the record data; for example, an A record gives its four
  // address bytes, as in {192, 0, 2, 2}.
  for (size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
    const ldns_rdf* field = ldns_rr_rdf(rr, i);
    const uint8_t* bytes = ldns_rdf_data(field);
    out.insert(out.end(), bytes, bytes + ldns_rdf_size(field));
  }
  return out;
}

std::vector<Record> Answers(const ldns_pkt* packet) {
  std::vector<Record> out;
  const ldns_rr_list* list = ldns_pkt_answer(packet);
  for (size_t i = 0; list != nullptr && i < ldns_rr_list_rr_count(list); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(list, i);
    Record record{NameText(ldns_rr_owner(rr)), static_cast<uint16_t>(ldns_rr_get_type(rr)),
                  static_cast<uint16_t>(ldns_rr_get_class(rr)), ldns_rr_ttl(rr), RecordData(rr), {}};
    // Only a CNAME with exactly one field gets a target; every other record leaves target empty.
    if (record.type == kTypeCname && ldns_rr_rd_count(rr) == 1) record.target = NameText(ldns_rr_rdf(rr, 0));
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

Result<std::string> CanonicalName(std::string_view name) {
  std::string text(name);
  // Empty texts and texts with an embedded NUL are refused first, since c_str would end the text
  // at the NUL.
  if (text.empty() || text.find('\0') != std::string::npos) return Fail("invalid domain name");
  RdfPtr rdf(ldns_dname_new_frm_str(text.c_str()));
  if (!rdf) return Fail("invalid domain name");
  return NameText(rdf.get());
}

Result<std::vector<uint8_t>> BuildQuery(uint16_t id, std::string_view name, uint16_t type) {
  std::string text(name);
  if (text.empty() || text.find('\0') != std::string::npos) return Fail("invalid domain name");
  ldns_rdf* owner = ldns_dname_new_frm_str(text.c_str());
  if (owner == nullptr) return Fail("invalid domain name");
  // The packet takes ownership of the owner name.
  PacketPtr packet(ldns_pkt_query_new(owner, static_cast<ldns_rr_type>(type), LDNS_RR_CLASS_IN, LDNS_RD));
  if (!packet) return Fail("dns query unavailable");
  ldns_pkt_set_id(packet.get(), id);
  // Setting the EDNS UDP size makes the written query carry an EDNS(0) record announcing
  // kUdpPayloadSize.
  ldns_pkt_set_edns_udp_size(packet.get(), kUdpPayloadSize);
  uint8_t* wire = nullptr;
  size_t size = 0;
  if (ldns_pkt2wire(&wire, packet.get(), &size) != LDNS_STATUS_OK || wire == nullptr) {
    return Fail("dns query unavailable");
  }
  std::vector<uint8_t> out(wire, wire + size);
  std::free(wire);
  return out;
}

namespace {

// A record of our own: the owner name in wire form and the record data as one field.
ldns_rr* NewRecord(const std::vector<uint8_t>& owner, uint16_t type, uint16_t klass, uint32_t ttl,
                   const std::vector<uint8_t>* data) {
  ldns_rr* rr = ldns_rr_new();
  if (rr == nullptr) return nullptr;
  // The owner is taken as raw wire bytes, so a reply repeats the question name with its letter
  // case unchanged.
  ldns_rr_set_owner(rr, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, owner.size(), owner.data()));
  ldns_rr_set_type(rr, static_cast<ldns_rr_type>(type));
  ldns_rr_set_class(rr, static_cast<ldns_rr_class>(klass));
  ldns_rr_set_ttl(rr, ttl);
  // A null data pointer marks a question record; otherwise the bytes become one field of unknown
  // type, written out as they are.
  if (data != nullptr) {
    ldns_rr_set_question(rr, false);
    ldns_rr_push_rdf(rr, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_UNKNOWN, data->size(), data->data()));
  } else {
    ldns_rr_set_question(rr, true);
  }
  return rr;
}

}  // namespace

Result<std::vector<uint8_t>> BuildReply(const Message& query, uint8_t rcode, std::span<const ReplyRecord> answers) {
  PacketPtr packet(ldns_pkt_new());
  if (!packet) return Fail("dns reply unavailable");
  ldns_pkt* p = packet.get();
  ldns_pkt_set_id(p, query.id);
  // QR and RA are set as the header promises, while the other flags keep the values of a new
  // packet.
  ldns_pkt_set_qr(p, true);
  ldns_pkt_set_opcode(p, static_cast<ldns_pkt_opcode>(query.opcode));
  ldns_pkt_set_rd(p, query.recursion_desired);
  ldns_pkt_set_ra(p, true);
  ldns_pkt_set_rcode(p, rcode);
  for (const Question& q : query.questions) {
    // Each question is rebuilt from its wire name, with a TTL of 0 and no data.
    ldns_rr* rr = NewRecord(q.wire, q.type, q.klass, 0, nullptr);
    if (rr == nullptr || !ldns_pkt_push_rr(p, LDNS_SECTION_QUESTION, rr)) return Fail("dns reply unavailable");
  }
  for (const ReplyRecord& a : answers) {
    // Answers take their owner from a question, so answers with no question fail the whole reply;
    // with no answers, an empty question list is accepted.
    if (query.questions.empty()) return Fail("dns reply unavailable");
    // Every answer's owner is the first question's name as asked.
    ldns_rr* rr = NewRecord(query.questions.front().wire, a.type, a.klass, a.ttl, &a.data);
    if (rr == nullptr || !ldns_pkt_push_rr(p, LDNS_SECTION_ANSWER, rr)) return Fail("dns reply unavailable");
  }
  uint8_t* wire = nullptr;
  size_t size = 0;
  if (ldns_pkt2wire(&wire, p, &size) != LDNS_STATUS_OK || wire == nullptr) return Fail("dns reply unavailable");
  std::vector<uint8_t> out(wire, wire + size);
  std::free(wire);
  return out;
}

Result<Message> ParseMessage(std::span<const uint8_t> wire) {
  ldns_pkt* raw = nullptr;
  // The packet is owned by PacketPtr only after a successful decode; compressed owners come back
  // as full names, as the answer records here show.
  if (ldns_wire2pkt(&raw, wire.data(), wire.size()) != LDNS_STATUS_OK || raw == nullptr) {
    return Fail("malformed dns message");
  }
  PacketPtr packet(raw);
  Message message;
  message.id = ldns_pkt_id(raw);
  message.response = ldns_pkt_qr(raw);
  message.opcode = static_cast<uint8_t>(ldns_pkt_get_opcode(raw));
  message.truncated = ldns_pkt_tc(raw);
  message.recursion_desired = ldns_pkt_rd(raw);
  message.recursion_available = ldns_pkt_ra(raw);
  message.rcode = static_cast<uint8_t>(ldns_pkt_get_rcode(raw));
  message.questions = Questions(raw);
  message.answers = Answers(raw);
  return message;
}

}  // namespace ostrevane::platform::dns
