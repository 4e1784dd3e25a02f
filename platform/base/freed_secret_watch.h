#pragma once

// For tests: counts the heap blocks freed on the calling thread, while a watch lives, that still
// hold a secret's text (so were let go without being wiped). A program linking this has its
// operator new and delete replaced: every new block starts zeroed, so a block can hold the text
// only when it was written there during the block's own life.

#include <cstddef>
#include <string_view>

namespace ostrevane::testing {

class FreedSecretWatch {
 public:
  explicit FreedSecretWatch(std::string_view secret);  // at most 256 bytes
  FreedSecretWatch(const FreedSecretWatch&) = delete;
  FreedSecretWatch& operator=(const FreedSecretWatch&) = delete;
  ~FreedSecretWatch();

  // Blocks freed so far that held the secret.
  int Count() const;
};

}  // namespace ostrevane::testing
