// The user's journey end to end: the real Ostrevane program, its app module, the native host and
// its elevated worker, on the user's machine of a namespace world, driven through the window by
// objectName. Root only. Each step is printed with its time, and the whole journey's.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/journey/journey.h"
#include "tests/journey/lab_world.h"
#include "tests/journey/service_world.h"

namespace ostrevane::testing {
namespace {

namespace fs = std::filesystem;

void Print(const JourneyStep& step) {
  std::string detail = step.detail;
  for (char& c : detail) c = c == '\n' ? ' ' : c;
  std::printf("journey: %-13s %6.1f s  %s\n", step.name.c_str(), step.took.count() / 1000.0, detail.c_str());
  std::fflush(stdout);
}

JourneyResult Journey(JourneyWorld& world) {
  std::string pattern = (fs::temp_directory_path() / "ostrevane-journey-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  JourneyResult result = RunJourney(world, {.program = OSTREVANE_PROGRAM,
                                            .driver = OSTREVANE_DRIVER,
                                            .home = home,
                                            .environment = {"QT_QPA_PLATFORM=offscreen"},
                                            .onStep = Print});
  std::printf("journey: %s in %.1f s\n", result.ok() ? "done" : "failed", result.took.count() / 1000.0);
  fs::remove_all(home);
  return result;
}

// The whole journey on the lab: through the tunnel, a site around it, across a network change,
// and nothing left.
TEST(JourneyTest, ActivatesListsConnectsCarriesRoutesASiteSurvivesANetworkChangeAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (std::getenv("OSTREVANE_SERVICE_DIR") != nullptr) GTEST_SKIP() << "runs on the lab";
  LabOptions options = LabOptions::Full();
  options.prefix = "ojrn";
  auto lab = Lab::Up(options);
  ASSERT_TRUE(lab) << lab.error();
  LabWorld world(**lab);
  JourneyResult result = Journey(world);
  EXPECT_TRUE(result.ok()) << *result.failure;
  EXPECT_EQ(result.steps.size(), 8u);
}

// The service alone (no tunnel server): activation and the locations with their latency.
TEST(JourneyTest, InTheServiceWorldActivatesAndListsTheLocationsWithLatency) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (std::getenv("OSTREVANE_SERVICE_DIR") == nullptr) GTEST_SKIP() << "runs inside with_service.sh";
  ServiceWorld world;
  JourneyResult result = Journey(world);
  EXPECT_TRUE(result.ok()) << *result.failure;
}

}  // namespace
}  // namespace ostrevane::testing
