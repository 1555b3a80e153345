/*
 * Exercises the pool through its public calls, with real threads. Tasks count in atomics because
 * helpers and the calling thread write at the same time, and the checks are made after run has
 * returned, when no task is left running. One test changes the affinity of the thread it runs on
 * and has to put it back.
 */
#include "Companion/Desktop/WorkerPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using companion::WorkerPool;

TEST(WorkerPool, RunsEveryPieceOnceOnThreadsOfItsOwn) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.threads(), threads);
    // One piece wakes no helper, three are fewer than the largest pool's threads, and a hundred
    // keep them all supplied.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<bool> threadInRange = true;
      pool.run(count, [&](std::size_t index, unsigned thread) {
        ++runs[index];
        if (thread >= threads) threadInRange = false;
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << "piece " << i << " of " << count;
      EXPECT_TRUE(threadInRange);
    }
  }
}

// Held to one core (as taskset or a cpuset would), the pool is sized by that
// core, not by the machine's.
TEST(WorkerPool, CountsTheCoresItMayRunOnNotTheMachines) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Kept in a variable so that the old mask is restored before anything is checked.
  const unsigned heldToOne = WorkerPool::usableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(heldToOne, 1u);
  EXPECT_EQ(WorkerPool::usableCores(), static_cast<unsigned>(CPU_COUNT(&before)));
}

TEST(WorkerPool, PassesOnWhatATaskThrowsAndWorksOn) {
  WorkerPool pool(3);
  std::atomic<int> finished = 0;
  EXPECT_THROW(pool.run(20,
                        [&](std::size_t index, unsigned) {
                          if (index == 7) throw std::runtime_error("piece 7");
                          ++finished;
                        }),
               std::runtime_error);
  EXPECT_EQ(finished, 19);  // the other pieces still ran, and none is running now
  pool.run(5, [&](std::size_t, unsigned) { ++finished; });
  // 19 from the first run and 5 from this one; a stored exception left behind would have been
  // thrown again here.
  EXPECT_EQ(finished, 24);
}

}  // namespace
