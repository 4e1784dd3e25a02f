/*
 * Exercises ReadConfigFile, PickConfigFile and OpenAccountPage against real files in a fresh
 * temporary folder. Each read test writes bytes and reads them back through a LocalVolumeCheck
 * built from a mount table that is written into the same folder, then compares only the error code
 * or the result's content and name. The picker tests change one FakeChooser's outcome between
 * calls. The account test points DesktopOpener at two small shell scripts: one records its first
 * argument to a file, and the other exits with status 4.
 */
#include "shell/jobs/config_picker.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ostrevane/build_settings.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Owns a folder made by mkdtemp and removes it with everything in it when destroyed; a test that
// needs two separate folders makes two of these.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-jobs-XXXXXX").string();
    // Resolving links here makes the mount point written into a table match the realpath form that
    // IsLocal looks up.
    dir_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempFolder() { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// A mount table with the root on ext4 and, optionally, the test folder under a mount of `type`.
std::string MountTable(const TempFolder& folder, const std::string& type = "") {
  std::string table = "1 0 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
  // The second line mounts the test folder itself, so every file written there, the table files
  // included, falls under `type`.
  if (!type.empty()) table += "2 1 0:50 / " + folder.dir().string() + " rw,relatime - " + type + " server:/x rw\n";
  // Each type gets its own file name, so building a network table never overwrites the local
  // table, which local_ reads again on every IsLocal call.
  return folder.Write("mountinfo-" + (type.empty() ? std::string("local") : type), table);
}

// Returns "" when there is no "error" key, so a success matches an expected code of "".
std::string ErrorCode(const json& answer) {
  if (!answer.contains("error")) return "";
  return answer["error"]["code"].get<std::string>();
}

class ConfigFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Members are built in declaration order, so folder_ exists before its table is written.
  LocalVolumeCheck local_{MountTable(folder_)};
};

TEST_F(ConfigFileTest, SizeAndByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string bytes;
    std::string code;
    std::size_t contentSize;
  };
  // The limit counts the mark. With its 3 bytes, 524,285 letters fill 524,288 bytes exactly and
  // come back as 524,285 content bytes, while 524,286 letters make 524,289 bytes and fail. A file
  // holding only the mark yields empty content.
  const Case cases[] = {
      {std::string(kMaxConfigBytes, 'a'), "", kMaxConfigBytes},
      {std::string(kMaxConfigBytes + 1, 'a'), "file_too_large", 0},
      {bom + std::string(kMaxConfigBytes - 3, 'a'), "", kMaxConfigBytes - 3},
      {bom + std::string(kMaxConfigBytes - 2, 'a'), "file_too_large", 0},
      {"", "", 0},
      {bom, "", 0},
  };
  // Every case rewrites the same a.conf, so the name check holds for each of them.
  for (const auto& c : cases) {
    json answer = ReadConfigFile(folder_.Write("a.conf", c.bytes), local_);
    EXPECT_EQ(ErrorCode(answer), c.code) << c.bytes.size();
    if (c.code.empty()) {
      EXPECT_EQ(answer["result"]["content"].get<std::string>().size(), c.contentSize);
      EXPECT_EQ(answer["result"]["name"], "a.conf");
    }
  }
}

TEST_F(ConfigFileTest, EncodingRules) {
  struct Case {
    std::string bytes;
    std::string code;
  };
  // UTF-16 fails on its zero bytes, a lone 0xE9 starts no complete UTF-8 sequence, 0xC0 is never a
  // valid UTF-8 lead byte, and a zero byte is refused even inside valid text.
  const Case cases[] = {
      {"[Interface]\nPrivateKey = x\n# Привет\n", ""},
      {std::string("[\0I\0n\0t\0", 8), "file_encoding_invalid"},  // UTF-16
      {"caf\xE9", "file_encoding_invalid"},                        // a single-byte code page
      {"ok\xC0\xAF", "file_encoding_invalid"},
      {std::string("a\0b", 3), "file_encoding_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCode(ReadConfigFile(folder_.Write("x.conf", c.bytes), local_)), c.code);
  // A non-ASCII file name must come back unchanged as the result's name.
  json answer = ReadConfigFile(folder_.Write("Профиль.conf", "text"), local_);
  EXPECT_EQ(answer["result"]["name"], "Профиль.conf");
  EXPECT_EQ(answer["result"]["content"], "text");
}

TEST_F(ConfigFileTest, OnlyRegularFilesOnLocalVolumesAreRead) {
  const std::string fifo = folder_.Path("pipe.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, a directory and a missing path all give the same code.
  EXPECT_EQ(ErrorCode(ReadConfigFile(fifo, local_)), "file_read_failed");
  EXPECT_EQ(ErrorCode(ReadConfigFile(folder_.dir().string(), local_)), "file_read_failed");
  EXPECT_EQ(ErrorCode(ReadConfigFile(folder_.Path("missing.conf"), local_)), "file_read_failed");

  const std::string file = folder_.Write("net.conf", "text");
  for (const char* type : {"nfs4", "cifs", "fuse.sshfs", "smb3"}) {
    LocalVolumeCheck network(MountTable(folder_, type));
    EXPECT_EQ(ErrorCode(ReadConfigFile(file, network)), "local_file_required") << type;
  }
  // tmpfs is in neither libmount's network list nor the extra list, so it counts as local.
  LocalVolumeCheck tmpfs(MountTable(folder_, "tmpfs"));
  EXPECT_EQ(ErrorCode(ReadConfigFile(file, tmpfs)), "");
  // A mount table that cannot be read makes every path count as not local.
  LocalVolumeCheck unreadable(folder_.Path("no-table"));
  EXPECT_EQ(ErrorCode(ReadConfigFile(file, unreadable)), "local_file_required");
  // A link from a local folder into the network mount is judged by its target.
  TempFolder other;
  // The link sits in a folder outside folder_, so only its resolved target falls in the nfs mount.
  fs::create_symlink(file, other.Path("link.conf"));
  LocalVolumeCheck network(MountTable(folder_, "nfs"));
  EXPECT_EQ(ErrorCode(ReadConfigFile(other.Path("link.conf"), network)), "local_file_required");
}

class FakeChooser final : public FileChooser {
 public:
  // Ignores the stop token and returns outcome_ as it stands, so each case sets it first.
  ChooserOutcome Choose(std::stop_token) override { return outcome_; }
  ChooserOutcome outcome_;
};

TEST_F(ConfigFileTest, PickerAnswersCarryTheLocalPickerFlag) {
  FakeChooser chooser;
  struct Case {
    ChooserOutcome outcome;
    std::string code;
  };
  const Case cases[] = {
      {{ChooserOutcome::Kind::kCancelled, {}}, ""},
      {{ChooserOutcome::Kind::kFailed, {}}, "file_picker_failed"},
      {{ChooserOutcome::Kind::kNotLocal, {}}, "local_file_required"},
      {{ChooserOutcome::Kind::kPicked, folder_.Write("p.conf", "body")}, ""},
  };
  for (const auto& c : cases) {
    chooser.outcome_ = c.outcome;
    json answer = PickConfigFile(chooser, local_, {});
    EXPECT_EQ(answer["localPicker"], true);
    EXPECT_EQ(ErrorCode(answer), c.code);
  }
  chooser.outcome_ = {ChooserOutcome::Kind::kCancelled, {}};
  // A cancel is a success with a null result, not an error.
  EXPECT_TRUE(PickConfigFile(chooser, local_, {})["result"].is_null());
  chooser.outcome_ = {ChooserOutcome::Kind::kFailed, {}};
  EXPECT_EQ(PickConfigFile(chooser, local_, {})["error"]["message"], "Не удалось открыть выбор файла.");
}

TEST(OpenAccountPageTest, OpensTheAccountAddressAndReportsAFailedOpener) {
  TempFolder folder;
  const std::string seen = folder.Path("seen");
  // printf '%s' writes the address without a newline, so the file can be compared byte for byte.
  const std::string good = folder.Write("good", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'\n");
  const std::string bad = folder.Write("bad", "#!/bin/sh\nexit 4\n");
  ::chmod(good.c_str(), 0700);
  ::chmod(bad.c_str(), 0700);

  platform::process::DesktopOpener opener(good);
  json answer = OpenAccountPage(opener, {});
  EXPECT_TRUE(answer.contains("result") && answer["result"].is_null());
  // openAccount is not a picker job, so its answer carries no localPicker flag.
  EXPECT_FALSE(answer.contains("localPicker"));
  std::ifstream in(seen);
  std::string address((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(address, "https://" + std::string(build::kServiceHost) + "/account/");

  // A nonzero exit status from the opener is reported as account_open_failed.
  platform::process::DesktopOpener failing(bad);
  answer = OpenAccountPage(failing, {});
  EXPECT_EQ(answer["error"]["code"], "account_open_failed");
  EXPECT_EQ(answer["error"]["message"], "Не удалось открыть личный кабинет.");
}

}  // namespace
}  // namespace ostrevane::shell
