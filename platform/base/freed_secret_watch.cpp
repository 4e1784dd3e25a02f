#include "platform/base/freed_secret_watch.h"

#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>

namespace ostrevane::testing {
namespace {

// Per thread, so the frees of threads a test does not watch never count.
thread_local char t_secret[256];
thread_local std::size_t t_length = 0;
thread_local int t_count = 0;

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();  // a test out of memory has nothing to go on with
  ::memset(block, 0, ::malloc_usable_size(block));
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  if (t_length != 0 && ::memmem(block, ::malloc_usable_size(block), t_secret, t_length) != nullptr) ++t_count;
  std::free(block);
}

}  // namespace

FreedSecretWatch::FreedSecretWatch(std::string_view secret) {
  if (secret.size() > sizeof t_secret) std::abort();
  secret.copy(t_secret, secret.size());
  t_length = secret.size();
  t_count = 0;
}

FreedSecretWatch::~FreedSecretWatch() { t_length = 0; }

int FreedSecretWatch::Count() const { return t_count; }

}  // namespace ostrevane::testing

// The replaced forms; the C++ library's others (arrays, sized) end in these. The nothrow ones
// too under a sanitizer, whose runtime brings its own: their blocks would reach the deletes below
// and be freed as a mismatch (std::stable_sort takes its buffer with a nothrow new).
void* operator new(std::size_t size) { return ostrevane::testing::Allocate(size); }
void* operator new[](std::size_t size) { return ostrevane::testing::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return ostrevane::testing::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ostrevane::testing::Allocate(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ostrevane::testing::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ostrevane::testing::Release(block); }
void operator delete(void* block) noexcept { ostrevane::testing::Release(block); }
void operator delete[](void* block) noexcept { ostrevane::testing::Release(block); }
void operator delete(void* block, std::size_t) noexcept { ostrevane::testing::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { ostrevane::testing::Release(block); }
