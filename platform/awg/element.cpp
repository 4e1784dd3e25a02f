#include "platform/awg/element.h"

#include <sys/mman.h>

namespace ostrevane::platform::awg {

// One anonymous mapping: the kernel commits only the pages packets touch, so a pool sized for
// jumbo datagrams costs little for ordinary ones.
ElementPool::ElementPool(std::size_t count) : elements_(count), free_(count) {
  bytes_ = count * kElementSize;
  void* mem = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  memory_ = mem == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mem);
  if (!memory_) return;
  for (std::size_t k = 0; k < count; ++k) {
    elements_[k].buf = memory_ + k * kElementSize;
    free_.TryPush(&elements_[k]);
  }
}

ElementPool::~ElementPool() {
  if (memory_) munmap(memory_, bytes_);
}

}  // namespace ostrevane::platform::awg
