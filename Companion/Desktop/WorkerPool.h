#pragma once
// A few threads kept for the process's life, to share out work that splits
// into independent pieces (the bands of a large PNG). The calling thread works
// too, so a pool of one thread is plain sequential work.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace companion {

class WorkerPool {
 public:
  // `threads` counts the caller: 1 starts no thread.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // A task gets the index of its piece and the number of the thread doing
  // it, in [0, threads()), so that it can use that thread's scratch memory.
  using Task = std::function<void(std::size_t index, unsigned thread)>;
  // Runs task(i, ...) for every i in [0, count), spread over the threads;
  // returns once all have finished, rethrowing the first exception a task
  // threw. Runs from several threads take turns. `between`, when given, is
  // called on the calling thread after each task it did and whenever another
  // thread's task has finished, so that results can be used as they come;
  // it must not throw.
  void run(std::size_t count, const Task& task, const std::function<void()>& between = {});

  // min(8, usableCores()) threads, started at the first use: an 8K frame
  // needs eight to be encoded as fast as the X server copies it; smaller
  // frames lose nothing by them, and idle they cost about 2 MiB more than four.
  static WorkerPool& shared();

  // The cores this process may run on: its CPU affinity (taskset, a cgroup's
  // cpuset, a container), not the machine's count, so that a companion held to
  // two cores does not split its work eight ways and wait on itself.
  static unsigned usableCores();

 private:
  void helperLoop(unsigned thread);
  void work(unsigned thread, std::unique_lock<std::mutex>& lock, const std::function<void()>& between);

  std::mutex runMutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const Task* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;     // the next index to hand out
  std::size_t running_ = 0;  // tasks started and not yet finished
  std::size_t round_ = 0;    // grows with every run, so that a helper joins each one once
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace companion
