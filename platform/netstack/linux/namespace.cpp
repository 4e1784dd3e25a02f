/*
 * Owns a thread that moves into a new network namespace and then runs queued tasks in order until
 * stopped. Create waits for that move to finish. runTask queues a task and blocks the caller until
 * the thread has run it.
 */
#include "platform/netstack/linux/namespace.h"

#include <sched.h>

#include <cerrno>

namespace ostrevane::platform::netstack {

Result<std::unique_ptr<NetNamespace>> NetNamespace::Create() {
  std::unique_ptr<NetNamespace> ns(new NetNamespace());
  int setup_errno = 0;
  // setup_errno can be captured by reference because Create waits for started_, which is set after
  // the errno is written.
  ns->thread_ = std::jthread([raw = ns.get(), &setup_errno](std::stop_token stop) { raw->Routine(stop, &setup_errno); });
  {
    std::unique_lock lock(ns->mu_);
    ns->changed_.wait(lock, [&] { return ns->started_; });
  }
  if (setup_errno != 0) return FailErrno("new network namespace", setup_errno);
  return ns;
}

NetNamespace::~NetNamespace() { Stop(); }

void NetNamespace::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  changed_.notify_all();
}

void NetNamespace::runTask(std::function<void()> task) {
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    // A stopped namespace returns without running the task, which leaves Run's optional empty.
    if (stopped_) return;
    // The task captures locals of this frame by reference. That holds only because the wait below
    // keeps the frame alive until done is set.
    tasks_.push_back([&] {
      task();
      std::lock_guard done_lock(done_mu);
      done = true;
      done_cv.notify_one();
    });
    changed_.notify_all();
  }
  std::unique_lock lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
}

void NetNamespace::Routine(std::stop_token, int* setup_errno) {
  bool ok = ::unshare(CLONE_NEWNET) == 0;
  {
    std::lock_guard lock(mu_);
    if (!ok) *setup_errno = errno;
    started_ = true;
    changed_.notify_all();
  }
  if (!ok) return;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopped_ || !tasks_.empty(); });
      // Returning only when the queue is empty means tasks queued before Stop still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ostrevane::platform::netstack
