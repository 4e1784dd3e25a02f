/*
 * Tests the journal text format against exact bytes and against damaged inputs. RecordBytes pins
 * the checksum and the encoding, so any change to the format on disk shows up. The other tests
 * feed DecodeJournal whole texts and compare either the names it accepts or the exact error text
 * it gives.
 */
#include "site-routing/mapping/journal_format.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevane::siterouting::journal {
namespace {

TEST(JournalFormatTest, RecordBytes) {
  // The CRC over the bytes 00 00 00 01 followed by "abc".
  EXPECT_EQ(RecordCrc(1, "abc"), 4021625035u);
  EXPECT_EQ(EncodeRecord(1, "abc"), "{\"i\":1,\"domain\":\"abc\",\"crc\":4021625035}\n");
  EXPECT_EQ(kHeader.size(), 14u);
}

TEST(JournalFormatTest, DecodesValidJournal) {
  // A punycode name passes the canonical check exactly as written.
  const std::string text = std::string(kHeader) + EncodeRecord(1, "a.example") + EncodeRecord(2, "xn--e1afmkfd.xn--p1ai");
  auto domains = DecodeJournal(text);
  ASSERT_TRUE(domains.has_value()) << domains.error().text();
  EXPECT_EQ(*domains, (std::vector<std::string>{"a.example", "xn--e1afmkfd.xn--p1ai"}));
  // A file holding only the header is a valid, empty journal.
  EXPECT_TRUE(DecodeJournal(kHeader).value().empty());
  // Key order and spacing are not part of the check, only the values.
  const std::string reordered = std::string(kHeader) + "{ \"crc\": " + std::to_string(RecordCrc(1, "a.example")) +
                                ", \"domain\": \"a.example\", \"i\": 1 }\n";
  EXPECT_TRUE(DecodeJournal(reordered).has_value());
}

TEST(JournalFormatTest, RefusesCorruption) {
  const std::string h(kHeader);
  const std::string r1 = EncodeRecord(1, "a.example");
  const std::string r2 = EncodeRecord(2, "b.example");
  auto with_crc = [](uint32_t index, std::string_view domain, uint64_t crc) {
    return "{\"i\":" + std::to_string(index) + ",\"domain\":\"" + std::string(domain) + "\",\"crc\":" +
           std::to_string(crc) + "}\n";
  };
  // A 513-byte line: a valid record shape padded with spaces inside the object.
  std::string long_line = r1.substr(0, r1.size() - 2);
  // r1 without its closing "}\n" is padded with spaces and closed again, giving a record that is
  // still valid JSON and exactly 513 bytes long. line_512 is built the same way at the 512-byte
  // limit, which must be accepted.
  long_line += std::string(513 - long_line.size() - 1, ' ') + "}";
  ASSERT_EQ(long_line.size(), 513u);
  std::string line_512 = r1.substr(0, r1.size() - 2);
  line_512 += std::string(512 - line_512.size() - 1, ' ') + "}";

  // Each error names the stage meant to refuse the text. The header and the last line feed give
  // "invalid mapping file". A record's shape, size, index or checksum gives "invalid mapping
  // journal". The name itself, whether not canonical, not a domain or repeated, gives "invalid
  // mapping entry".
  struct Case {
    std::string name, text, error;  // empty error: accepted
  } cases[] = {
      {"empty file", "", "invalid mapping file"},
      {"other header", "{\"version\":1}\n" + r1, "invalid mapping file"},
      {"header without line feed", "{\"version\":2}", "invalid mapping file"},
      {"last line without line feed", h + r1 + r2.substr(0, r2.size() - 1), "invalid mapping file"},
      {"second record with i 3", h + r1 + EncodeRecord(3, "b.example"), "invalid mapping journal"},
      {"first record with i 0", h + EncodeRecord(0, "a.example"), "invalid mapping journal"},
      {"crc off by one", h + r1 + with_crc(2, "b.example", RecordCrc(2, "b.example") + 1), "invalid mapping journal"},
      {"crc as text", h + "{\"i\":1,\"domain\":\"a.example\",\"crc\":\"" +
                          std::to_string(RecordCrc(1, "a.example")) + "\"}\n", "invalid mapping journal"},
      {"negative index", h + with_crc(1, "a.example", RecordCrc(1, "a.example")).replace(5, 1, "-1"),
       "invalid mapping journal"},
      {"missing domain", h + "{\"i\":1,\"crc\":0}\n", "invalid mapping journal"},
      {"not JSON", h + "garbage\n", "invalid mapping journal"},
      {"empty line", h + r1 + "\n", "invalid mapping journal"},
      {"513-byte line", h + long_line + "\n", "invalid mapping journal"},
      {"512-byte line", h + line_512 + "\n", ""},
      {"upper case", h + r1 + EncodeRecord(2, "B.example"), "invalid mapping entry"},
      {"not a domain", h + EncodeRecord(1, "localhost"), "invalid mapping entry"},
      {"trailing dot", h + EncodeRecord(1, "a.example."), "invalid mapping entry"},
      {"name twice", h + r1 + EncodeRecord(2, "a.example"), "invalid mapping entry"},
  };
  // An empty expected error means the text must decode; otherwise the failure text must match
  // exactly. ASSERT stops the loop at the first case that is wrongly accepted.
  for (const auto& c : cases) {
    auto decoded = DecodeJournal(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.name;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error().text(), c.error) << c.name;
    }
  }
}

TEST(JournalFormatTest, CapacityIsCountedOverRecordLines) {
  std::string text(kHeader);
  // Exactly kMaxRecords distinct canonical names, each with its right index and checksum, so only
  // the count can make the next decode fail.
  for (uint32_t i = 1; i <= kMaxRecords; ++i) text += EncodeRecord(i, "n" + std::to_string(i) + ".example");
  auto full = DecodeJournal(text);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->size(), kMaxRecords);
  // The 65,535th line is refused by the count alone, since the record itself is well formed.
  text += EncodeRecord(kMaxRecords + 1, "one-more.example");
  auto over = DecodeJournal(text);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "mapping capacity exceeded");
}

}  // namespace
}  // namespace ostrevane::siterouting::journal
