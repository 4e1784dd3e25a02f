/*
 * Implements the futex wait behind Completion and the one memory mapping that backs every element
 * buffer. Mark and Wait share a single 32-bit state: Mark always stores done and makes a wake call
 * only if the waiter announced itself, and Wait announces itself with a compare-exchange before
 * sleeping. The pool cuts fixed-size buffers out of the mapping and hands every element and batch
 * to its free lists.
 */
#include "platform/awg/element.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrevane::platform::awg {

namespace {

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

}  // namespace

void Completion::Mark() {
  if (state_.exchange(kDone, std::memory_order_acq_rel) == kWaiting)
    syscall(SYS_futex, word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Completion::Wait() {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  // If Mark ran between the load and the exchange, the exchange fails because the state is already
  // done, and Wait returns without a system call.
  if (s == kPending && !state_.compare_exchange_strong(s, kWaiting, std::memory_order_acq_rel)) return;  // now done
  // FUTEX_WAIT sleeps only while the word still holds kWaiting, so a Mark that lands after the
  // check is not missed; early wakeups loop back.
  while (state_.load(std::memory_order_acquire) != kDone)
    syscall(SYS_futex, word(state_), FUTEX_WAIT_PRIVATE, kWaiting, nullptr, nullptr, 0);
}

// One anonymous mapping: the kernel commits only the pages packets touch, so a pool sized for
// jumbo datagrams costs little for ordinary ones.
ElementPool::ElementPool(std::size_t count)
    : element_store_(count), batch_store_(count), elements_(count), batches_(count) {
  bytes_ = count * kElementSize;
  void* mem = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  memory_ = mem == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mem);
  if (!memory_) return;
  std::vector<Element*> elems;
  std::vector<Batch*> batches;
  // Filled from the top index down, so element 0 is pushed last and goes out first.
  for (std::size_t k = count; k-- > 0;) {
    element_store_[k].buf = memory_ + k * kElementSize;
    elems.push_back(&element_store_[k]);
    batches.push_back(&batch_store_[k]);
  }
  elements_.Give(elems.data(), elems.size());
  batches_.Give(batches.data(), batches.size());
}

ElementPool::~ElementPool() {
  if (memory_) munmap(memory_, bytes_);
}

}  // namespace ostrevane::platform::awg
