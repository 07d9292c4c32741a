#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "framework/task_pool.h"

namespace velmo {
namespace {

// A task that waits for a later one must not hold it up: the pool grows.
TEST(TaskPool, LongTasksNeverBlockLaterOnes) {
  TaskPool pool;
  constexpr int kBlocked = 40;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < kBlocked; ++i) {
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  }
  std::promise<void> last;
  pool.spawn([&] { last.set_value(); });
  EXPECT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace velmo
