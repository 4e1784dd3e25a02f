#include "platform/protect/protect.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace ostrevane::platform::protect {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = std::filesystem::temp_directory_path() / "protect-XXXXXX";
    dir_ = ::mkdtemp(templ.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ProtectTest, RoundTripNeedsTheSameKeyAndPhraseAndIntactBytes) {
  auto protector = NewKeyFileProtector(dir_ + "/conf/Ostrevane/state.key");
  auto sealed = protector->Protect(Bytes("{\"version\":1}"), "phrase");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("version"), std::string::npos);

  auto again = NewKeyFileProtector(dir_ + "/conf/Ostrevane/state.key");  // key read back from its file
  auto opened = again->Unprotect(*sealed, "phrase");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "{\"version\":1}");

  EXPECT_FALSE(again->Unprotect(*sealed, "other phrase").has_value());
  auto tampered = *sealed;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(again->Unprotect(tampered, "phrase").has_value());
  auto foreign = NewKeyFileProtector(dir_ + "/other/state.key");
  ASSERT_TRUE(foreign->Protect(Bytes("x"), "phrase").has_value());
  EXPECT_FALSE(foreign->Unprotect(*sealed, "phrase").has_value());

  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/conf/Ostrevane/state.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ + "/conf/Ostrevane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProtectTest, UnprotectNeverCreatesAKey) {
  auto protector = NewKeyFileProtector(dir_ + "/state.key");
  std::vector<std::uint8_t> junk(64, 1);
  EXPECT_FALSE(protector->Unprotect(junk, "phrase").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/state.key"));
}

}  // namespace
}  // namespace ostrevane::platform::protect
