#include "Companion/Desktop/WorkerPool.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <utility>

namespace companion {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned thread = 1; thread < std::max(1u, threads); ++thread) {
    helpers_.emplace_back([this, thread] { helperLoop(thread); });
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(std::clamp(usableCores(), 1u, 8u));
  return pool;
}

unsigned WorkerPool::usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());  // a mask beyond CPU_SETSIZE cores
}

void WorkerPool::run(std::size_t count, const Task& task, const std::function<void()>& between) {
  if (count == 0) return;
  const std::lock_guard turn(runMutex_);
  std::unique_lock lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  failure_ = nullptr;
  ++round_;
  if (count > 1) wake_.notify_all();
  work(0, lock, between);
  while (running_ > 0) {
    const std::size_t before = running_;
    finished_.wait(lock, [&] { return running_ < before; });
    if (between) {
      lock.unlock();
      between();
      lock.lock();
    }
  }
  task_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::helperLoop(unsigned thread) {
  // Signals are for the threads the program made itself: the daemon reads
  // the ones it handles from a descriptor, and one delivered to a helper that
  // does not block it would take its default action, ending the process.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (round_ != seen && task_ != nullptr); });
    if (stopping_) return;
    seen = round_;
    work(thread, lock, {});
  }
}

// Takes pieces until none is left; the lock is held only to take one.
void WorkerPool::work(unsigned thread, std::unique_lock<std::mutex>& lock, const std::function<void()>& between) {
  while (next_ < count_) {
    const std::size_t index = next_++;
    ++running_;
    const Task& task = *task_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      task(index, thread);
    } catch (...) {
      failed = std::current_exception();
    }
    if (between) between();
    lock.lock();
    if (failed && !failure_) failure_ = failed;
    --running_;
    finished_.notify_all();
  }
}

}  // namespace companion
