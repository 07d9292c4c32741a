/*
 * Hands each task to an idle worker or a new detached thread, all drawing on one mutex-guarded
 * queue that their shared pointers keep alive.
 */
#include "framework/task_pool.h"

#include <chrono>
#include <thread>

namespace velmo {

namespace {
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);
}

TaskPool::TaskPool() : state_(std::make_shared<State>()) {}

void TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so the whole queue is compared: one idle
  // worker and two queued tasks start a thread.
  if (state_->idle >= static_cast<int>(state_->queue.size())) {
    state_->ready.notify_one();
    return;
  }
  lock.unlock();
  std::thread(work, state_).detach();
}

void TaskPool::work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool has_work =
        state->ready.wait_for(lock, kIdleWorkerLifetime, [&] { return !state->queue.empty(); });
    --state->idle;
    if (!has_work) return;
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velmo
