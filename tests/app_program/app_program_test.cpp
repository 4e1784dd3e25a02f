// The real program end to end: Ostrevane with the real app module and the real native host, on
// Qt's offscreen platform, with its state in a temporary folder. A preloaded driver acts on the
// window by objectName: it pastes a profile on the import screen; the profile is listed, and it
// is still listed after the program is closed and started again.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/app_program/program_session.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile =
    "# Name: Германия - Берлин\n"
    "[Interface]\nPrivateKey = BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=\nAddress = 10.0.0.2/32\n"
    "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\nAllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 198.51.100.1:51820\n";

class AppProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-app-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::ofstream(root_ / "profile.conf") << kProfile;
  }
  void TearDown() override {
    program_.reset();
    fs::remove_all(root_);
  }

  void Start(bool paste) {
    program_ = std::make_unique<testing::ProgramSession>(testing::ProgramOptions{
        .program = OSTREVANE_PROGRAM,
        .driver = OSTREVANE_DRIVER,
        .home = root_,
        .environment = {"QT_QPA_PLATFORM=offscreen"},
        .paste = paste ? (root_ / "profile.conf").string() : "",
        .expect = "Германия - Берлин",
    });
    ASSERT_TRUE(program_->Start());
  }
  int Close() { return program_->Close(); }
  std::string Read(const fs::path&) { return program_->Log(); }
  fs::path Log() const { return root_ / "driver.log"; }
  bool Saw(const std::string& line) { return program_->Saw(line); }

  fs::path root_;
  std::unique_ptr<testing::ProgramSession> program_;
};

TEST_F(AppProgramTest, APastedProfileIsListedAndSurvivesARestart) {
  Start(/*paste=*/true);
  ASSERT_TRUE(Saw("screen:import")) << Read(Log());
  ASSERT_TRUE(Saw("pasted")) << Read(Log());
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  ASSERT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log());
  EXPECT_EQ(Close(), 0);

  // The native host kept the library: the next start opens the frame with the profile.
  Start(/*paste=*/false);
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  EXPECT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log());
  EXPECT_EQ(Read(Log()).find("screen:import"), std::string::npos);
  EXPECT_EQ(Close(), 0);
}

}  // namespace
}  // namespace ostrevane
