/*
 * Tests the file helpers, each test in a fresh folder of its own under the system temp directory.
 * The tests cover Clean's normal forms, the content, mode and leftovers of ReplaceFile, ReadFile's
 * size limit and its missing-file kind, and a replacement whose folder flush fails after the
 * rename. The fsync defined here takes the C library's place for the whole test program, and
 * g_folderFlushFails switches its failure on around a single call.
 */
#include "platform/fs/fs.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

// While set, flushing a folder fails as a full or failing disk makes it fail; files flush.
static std::atomic<bool> g_folderFlushFails{false};

// This program's fsync stands in for the C library's, so the replacement's folder flush can be
// made to fail after its rename.
extern "C" int fsync(int fd) {
  struct stat st {};
  // Only folders fail, as told by fstat. The temporary file's flush before the rename still
  // succeeds, so only the flush after the rename fails.
  if (g_folderFlushFails.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  // RTLD_NEXT finds the next fsync after this program's own, which is the C library's; the lookup
  // runs once and is kept in the static.
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace ostrevane::platform::fs {
namespace {

std::string TempDir() {
  std::string templ = std::filesystem::temp_directory_path() / "fs-test-XXXXXX";
  // mkdtemp creates the folder and fills in the XXXXXX in place, so each test gets a distinct
  // folder.
  return ::mkdtemp(templ.data());
}

TEST(FsTest, CleanRemovesRedundantParts) {
  // Clean does not fold "..": "/a/../b" stays as it is, and an empty path becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"a/./b", "a/b"}, {"/", "/"}, {"", "."}, {"./", "."}, {"/a/../b", "/a/../b"}};
  for (auto [in, out] : cases) EXPECT_EQ(Clean(in), out) << in;
}

TEST(FsTest, ReplaceFileLeavesOnlyTheTargetWithItsMode) {
  std::string dir = TempDir();
  ASSERT_TRUE(MakeDirs(dir + "/x/y", 0700).has_value());
  std::string text = "first";
  ASSERT_TRUE(ReplaceFile(dir, "state", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ".s-", ".part")
                  .has_value());
  text = "second";
  ASSERT_TRUE(ReplaceFile(dir, "state", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ".s-", ".part")
                  .has_value());
  auto read = ReadFile(dir + "/state", 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), "second");
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  // The x subfolder from MakeDirs is not counted, so a count of one means no ".s-...part"
  // temporary file was left behind.
  for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename() != "x";
  EXPECT_EQ(entries, 1);
  // "second" is six bytes, over the limit of 3, so the read fails.
  EXPECT_FALSE(ReadFile(dir + "/state", 3).has_value());
  EXPECT_TRUE(ReadFile(dir + "/missing", 3).error().Is(ErrorKind::kNotFound));
  std::filesystem::remove_all(dir);
}

TEST(FsTest, AReplacementIsMadeOnceRenamedEvenWhenTheFolderCannotBeFlushed) {
  std::string dir = TempDir();
  std::string text = "new";
  g_folderFlushFails = true;
  auto replaced = ReplaceFile(dir, "state", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ".s-", ".part");
  g_folderFlushFails = false;
  EXPECT_TRUE(replaced.has_value()) << replaced.error().Message();
  auto read = ReadFile(dir + "/state", 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), "new");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrevane::platform::fs
