/*
 * Tests the count range and the address rules with rows that each hold an input and its expected
 * result.
 */
#include "app/awg2_subscription/service_values.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(ReadCount, KeepsZeroToTenThousand) {
  // A numeric text such as "17" is accepted while a real number such as 3.0 is not.
  struct Case {
    Json value;
    std::optional<std::int64_t> count;
  } cases[] = {
      {0, 0}, {10000, 10000}, {10001, std::nullopt}, {-1, std::nullopt}, {"17", 17}, {3.0, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readCount(&c.value), c.count) << c.value.dump();
}

TEST(ReadOwnerEmail, AcceptsOnlyPlainAddresses) {
  // The last two rows test the length limit: 64 + 1 + 185 + 4 = 254 characters pass, one more
  // fails.
  struct Case {
    Json value;
    std::optional<std::string> email;
  } cases[] = {
      {" anna@mail.example ", "anna@mail.example"},
      {"анна@почта.рф", "анна@почта.рф"},
      {"anna@localhost", std::nullopt},
      {"anna@.example", std::nullopt},
      {"anna@example.", std::nullopt},
      {"an na@mail.example", std::nullopt},
      {"anna@@mail.example", std::nullopt},
      {"@mail.example", std::nullopt},
      {"a@b@c.example", std::nullopt},
      {5, std::nullopt},
      {std::string(64, 'a') + "@" + std::string(185, 'b') + ".com", std::string(64, 'a') + "@" + std::string(185, 'b') + ".com"},
      {std::string(64, 'a') + "@" + std::string(186, 'b') + ".com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readOwnerEmail(&c.value), c.email) << c.value.dump();
}

}  // namespace
}  // namespace ostrevane::app
