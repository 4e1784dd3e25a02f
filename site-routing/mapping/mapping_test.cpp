/*
 * Tests Mapping end to end on real files, in a fresh temporary folder for each test. The tests
 * cover allocation and address arithmetic, reopening, capacity, refused journals, torn and failed
 * appends, concurrent use and the set-up helpers. Journal contents are compared byte for byte with
 * EncodeRecord output, which also holds Mapping to the file format. FileSizeLimit makes the kernel
 * cut an append short, so the rollback in AppendRecord can be seen from outside.
 */
#include "site-routing/mapping/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "site-routing/mapping/journal_format.h"

namespace ostrevane::siterouting {
namespace {

namespace fs = std::filesystem;
using netaddr::Addr;

Addr A(std::string_view text) { return Addr::Parse(text).value(); }

// A missing file reads as an empty string, because the stream stays empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "mapping-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why `pattern` must be a mutable string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / kMappingJournalName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed open is reported with its message and null is returned, so callers still need
  // ASSERT_TRUE before use.
  std::unique_ptr<Mapping> Open() {
    auto mapping = OpenMapping(path_);
    EXPECT_TRUE(mapping.has_value()) << mapping.error().Message();
    return mapping ? std::move(*mapping) : nullptr;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(MappingTest, CreatesJournalAndGivesIndexOne) {
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  EXPECT_EQ(ReadFile(path_), "{\"version\":2}\n");
  // Only owner read and write may be set on a newly created journal.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Normalisation strips the surrounding spaces and the trailing dot and lowers the case, and the
  // journal stores only the canonical name.
  auto first = mapping->Allocate(" ABC.example. ");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 1u);
  EXPECT_EQ(first->ipv4, A("198.18.0.1"));
  EXPECT_EQ(first->ipv6, A("fd7a:115c:a1e0::1"));
  EXPECT_EQ(ReadFile(path_), "{\"version\":2}\n" + journal::EncodeRecord(1, "abc.example"));
  EXPECT_EQ(mapping->Domain(A("198.18.0.1")), "abc.example");
  EXPECT_EQ(mapping->Domain(A("fd7a:115c:a1e0::1")), "abc.example");
}

TEST(MappingAddressTest, IndexAndAddressArithmetic) {
  struct Case {
    uint32_t index;
    std::string_view v4, v6;
  } cases[] = {
      {1, "198.18.0.1", "fd7a:115c:a1e0::1"},
      {255, "198.18.0.255", "fd7a:115c:a1e0::ff"},
      {256, "198.18.1.0", "fd7a:115c:a1e0::100"},
      {65'534, "198.18.255.254", "fd7a:115c:a1e0::fffe"},
  };
  // 255 and 256 straddle the third-byte carry, and 65,534 is the last index a Mapping gives.
  for (const auto& c : cases) {
    const auto addresses = AddressesOf(c.index);
    EXPECT_EQ(addresses.ipv4.ToString(), c.v4);
    EXPECT_EQ(addresses.ipv6.ToString(), c.v6);
    EXPECT_EQ(IndexOf(addresses.ipv4), c.index);
    EXPECT_EQ(IndexOf(addresses.ipv6), c.index);
  }
  EXPECT_EQ(IndexOf(A("198.19.0.1")), 65'537u);
  EXPECT_EQ(IndexOf(A("fd7a:115c:a1e0::1:0")), 65'536u);
  EXPECT_EQ(IndexOf(A("198.18.0.0")), 0u);
  EXPECT_EQ(IndexOf(A("198.20.0.1")), std::nullopt);
  EXPECT_EQ(IndexOf(A("::ffff:198.18.0.1")), std::nullopt);
  EXPECT_EQ(IndexOf(A("fd7a:115c:a1e0::1%eth0")), std::nullopt);
}

TEST_F(MappingTest, DomainFindsOnlyGivenIndexes) {
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  ASSERT_TRUE(mapping->Allocate("a.example"));
  // Only index 1 is given. Index 0, index 2, indexes past the table, a non-synthetic address and a
  // mapped form all return nothing, and so does a default Addr below.
  for (std::string_view addr : {"198.18.0.0", "198.18.0.2", "198.19.0.1", "fd7a:115c:a1e0::1:0",
                                "fd7a:115c:a1e0::1:1", "10.0.0.1", "::ffff:198.18.0.1"}) {
    EXPECT_EQ(mapping->Domain(A(addr)), std::nullopt) << addr;
  }
  EXPECT_EQ(mapping->Domain(Addr()), std::nullopt);
}

TEST_F(MappingTest, KnownNameAppendsOnce) {
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->Allocate("a.example")->index, 1u);
  EXPECT_EQ(mapping->Allocate("b.example")->index, 2u);
  const std::string before = ReadFile(path_);
  // Another spelling of a known name gets its old index without writing to the journal.
  EXPECT_EQ(mapping->Allocate("A.EXAMPLE.")->index, 1u);
  EXPECT_EQ(ReadFile(path_), before);
  auto refused = mapping->Allocate("localhost");
  ASSERT_FALSE(refused.has_value());
  // localhost is refused by normalisation and takes no index, so the size stays at 2.
  EXPECT_EQ(refused.error().text(), "domain requires a public suffix");
  EXPECT_EQ(mapping->size(), 2u);
}

TEST_F(MappingTest, ReopeningKeepsEveryIndex) {
  {
    auto mapping = Open();
    ASSERT_TRUE(mapping);
    // 300 names pass 256, so the reopened table is checked across the third-byte carry: index 256
    // is 198.18.1.0.
    for (int i = 1; i <= 300; ++i) ASSERT_TRUE(mapping->Allocate("n" + std::to_string(i) + ".example"));
  }
  auto reopened = Open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->size(), 300u);
  EXPECT_EQ(reopened->Domain(A("198.18.1.0")), "n256.example");
  EXPECT_EQ(reopened->Allocate("n17.example")->index, 17u);
  // A new name after reopening continues at size + 1.
  EXPECT_EQ(reopened->Allocate("new.example")->index, 301u);
}

// A file size limit makes the kernel accept only part of the record (or none of it), the torn
// append that must leave the journal as it was.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // SIGXFSZ is ignored so that writing past the limit returns an error or a short count instead
    // of ending the test process; only the soft limit is lowered.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back the previous limit and handler so the later checks and tests write normally.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(MappingTest, FailedAppendLeavesFileIdenticalAndLatches) {
  // With 10 the kernel accepts ten bytes of the record, a short write; with 0 it accepts none and
  // the write fails. Both must leave the file byte for byte as before.
  for (int partial : {10, 0}) {
    SCOPED_TRACE(partial);
    // Each round starts from a new journal, which Open creates again.
    fs::remove(path_);
    auto mapping = Open();
    ASSERT_TRUE(mapping);
    ASSERT_TRUE(mapping->Allocate("old.example"));
    const std::string before = ReadFile(path_);

    Result<SyntheticAddresses> failed;
    {
      FileSizeLimit limit(before.size() + partial);
      failed = mapping->Allocate("new.example");
    }
    ASSERT_FALSE(failed.has_value());
    // Both rounds report under "write mapping journal", for the errno failure and for the short
    // write alike.
    EXPECT_TRUE(failed.error().Message().starts_with("persist mapping: write mapping journal")) << failed.error().Message();
    EXPECT_EQ(ReadFile(path_), before);

    // The failure latches: another new name fails without writing, while the known name and its
    // address keep working.
    auto later = mapping->Allocate("later.example");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().Message(), "persist mapping: mapping persistence previously failed");
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(mapping->Allocate("old.example")->index, 1u);
    EXPECT_EQ(mapping->Domain(A("198.18.0.1")), "old.example");
    EXPECT_EQ(mapping->Domain(A("198.18.0.2")), std::nullopt);

    // The journal still opens and never gave the failed name an index.
    auto reopened = Open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->size(), 1u);
    // The failed name was never recorded, so a fresh Mapping gives it index 2 now.
    EXPECT_EQ(reopened->Allocate("new.example")->index, 2u);
  }
}

TEST_F(MappingTest, VanishedJournalIsNotRecreatedByAppend) {
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  // Removing the file under an open Mapping makes the next append fail, because AppendRecord does
  // not create the file; that failure latches too.
  fs::remove(path_);
  auto failed = mapping->Allocate("a.example");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "persist mapping: open mapping journal: No such file or directory");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(mapping->Allocate("b.example").error().Message(), "persist mapping: mapping persistence previously failed");
}

TEST_F(MappingTest, CapacityReached) {
  // A journal already at capacity is written directly, so the test does not need 65,534
  // allocations through Mapping.
  std::string text(journal::kHeader);
  for (uint32_t i = 1; i <= kMaxMappingIndex; ++i) text += journal::EncodeRecord(i, "n" + std::to_string(i) + ".example");
  WriteFile(path_, text);
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->Domain(A("198.18.255.254")), "n65534.example");
  // A known name still resolves when the table is full; only a new name is refused, and the file
  // stays unchanged.
  EXPECT_EQ(mapping->Allocate("n65534.example")->index, kMaxMappingIndex);
  auto full = mapping->Allocate("more.example");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().Message(), "mapping capacity reached");
  EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(MappingTest, OpenRefusals) {
  for (std::string path : {"", "relative/site-map-v2.jsonl"}) {
    auto refused = OpenMapping(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "absolute mapping path required");
  }

  // A sparse file one byte over the limit is refused by its size and left alone.
  ASSERT_EQ(::truncate(path_.c_str(), 0), -1);  // does not exist yet
  // The truncate above returned -1 because the file did not exist yet. It is now created empty and
  // extended sparsely to one byte over the limit, so the stat check refuses it without reading.
  WriteFile(path_, "");
  ASSERT_EQ(::truncate(path_.c_str(), journal::kMaxFileBytes + 1), 0);
  auto too_large = OpenMapping(path_);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().text(), "mapping file too large");
  EXPECT_EQ(fs::file_size(path_), journal::kMaxFileBytes + 1);

  // A corrupt journal is refused and neither repaired nor replaced.
  const std::string corrupt = std::string(journal::kHeader) + "{\"i\":1";
  // This text does not end in a line feed, so it fails as "invalid mapping file" before any record
  // is parsed.
  WriteFile(path_, corrupt);
  auto invalid = OpenMapping(path_);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "invalid mapping file");
  EXPECT_EQ(ReadFile(path_), corrupt);

  // A symbolic link in the journal's place is not followed.
  fs::remove(path_);
  // A dangling link: with O_NOFOLLOW the open fails with an error other than ENOENT. OpenMapping
  // therefore does not create the journal, and the link's target never appears.
  fs::create_symlink(dir_ / "elsewhere", path_);
  EXPECT_FALSE(OpenMapping(path_).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(MappingTest, ConcurrentAllocationsFollowJournalOrder) {
  auto mapping = Open();
  ASSERT_TRUE(mapping);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // Odd i gives a name shared by all threads, 20 of them; even i gives a name of the thread's
    // own, 20 per thread.
    threads.emplace_back([&mapping, t] {
      for (int i = 0; i < 40; ++i) {
        // Half of the names are shared by all threads, half are the thread's own.
        const std::string name = i % 2 ? "shared" + std::to_string(i) + ".example"
                                       : "t" + std::to_string(t) + "-" + std::to_string(i) + ".example";
        auto addresses = mapping->Allocate(name);
        if (addresses) (void)mapping->Domain(addresses->ipv4);
      }
    });
  }
  // Clearing the jthreads joins them all before the checks.
  threads.clear();
  // 20 shared names plus 8 threads × 20 own names make 180 entries, so no shared name got two
  // indexes.
  EXPECT_EQ(mapping->size(), 8u * 20 + 20);
  auto reopened = Open();
  ASSERT_TRUE(reopened);
  for (uint32_t i = 1; i <= reopened->size(); ++i) {
    // Compares the table rebuilt from the journal with the live one for every index, through the
    // IPv4 address on one side and the IPv6 on the other. An index whose record went to the
    // journal in another order than its table entry would differ.
    EXPECT_EQ(reopened->Domain(AddressesOf(i).ipv4), mapping->Domain(AddressesOf(i).ipv6));
  }
}

TEST_F(MappingTest, JournalAndMarkerCreation) {
  ASSERT_TRUE(CreateMappingJournal(path_));
  EXPECT_EQ(ReadFile(path_), "{\"version\":2}\n");
  // The temporary Mapping appends one record, so the second CreateMappingJournal meets a journal
  // that is not empty.
  ASSERT_TRUE(Open()->Allocate("a.example"));
  const std::string kept = ReadFile(path_);
  ASSERT_TRUE(CreateMappingJournal(path_));  // an existing journal stays as it is
  EXPECT_EQ(ReadFile(path_), kept);

  const std::string marker = (dir_ / kMappingMarkerName).string();
  ASSERT_TRUE(WriteMappingMarker(marker));
  // Writing the marker again replaces it, so its content stays "1\n" and its mode stays owner read
  // and write.
  ASSERT_TRUE(WriteMappingMarker(marker));
  EXPECT_EQ(ReadFile(marker), "1\n");
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace ostrevane::siterouting
