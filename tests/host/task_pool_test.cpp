#include "shell/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace kestrune::shell {
namespace {

TEST(TaskPool, RunsEveryTaskOnceWhoeverPostsItAndHowever) {
  constexpr int posters = 4;
  constexpr int per_poster = 2000;
  // Every task posted from outside posts one more from inside a worker.
  constexpr int total = posters * per_poster * 2;
  std::vector<std::atomic<int>> runs(total);
  std::latch all_ran(total);
  TaskPool pool(8);
  std::vector<std::thread> threads;
  for (int poster = 0; poster < posters; ++poster) {
    threads.emplace_back([&, poster] {
      for (int i = 0; i < per_poster; ++i) {
        const int id = (poster * per_poster + i) * 2;
        pool.post([&, id] {
          ++runs[id];
          pool.post([&, id] {
            ++runs[id + 1];
            all_ran.count_down();
          });
          all_ran.count_down();
        });
        // Pauses let the workers catch up, so that posts meet waiting and sleeping workers too.
        if (i % 256 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  all_ran.wait();
  for (int id = 0; id < total; ++id) EXPECT_EQ(runs[id].load(), 1) << id;
}

TEST(TaskPool, RunsAsManyTasksAtOnceAsItHasWorkers) {
  constexpr int workers = 8;
  TaskPool pool(workers);
  // Each task waits until all of them run; one left queued behind the others would never come.
  std::latch all_running(workers);
  std::latch done(workers + 1);
  for (int i = 0; i < workers; ++i) {
    pool.post([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  all_running.wait();
  // With every worker free again, a later task is taken too.
  pool.post([&] { done.count_down(); });
  done.wait();
}

TEST(TaskPool, AfterStopNoQueuedOrLaterTaskRunsAndEachIsDestroyedWithThePool) {
  std::atomic<int> ran{0};
  auto kept = std::make_shared<int>(0);
  std::latch running(1);
  std::latch release(1);
  {
    TaskPool pool(1);
    pool.post([&] {
      running.count_down();
      release.wait();
      ++ran;
    });
    running.wait();
    pool.post([&, kept] { ran += 10; });
    pool.stop();
    pool.post([&, kept] { ran += 100; });
    release.count_down();
    pool.join();
    EXPECT_EQ(ran.load(), 1);  // the running task ended; neither of the others ran
    EXPECT_EQ(kept.use_count(), 3);
  }
  EXPECT_EQ(kept.use_count(), 1);
}

}  // namespace
}  // namespace kestrune::shell
