#pragma once
// Runs tasks on worker threads. Workers are added whenever every worker is
// busy, so a long task (a Claude Code run) never holds up the next one, and
// idle workers leave after a while.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmo {

class TaskPool {
 public:
  TaskPool();
  void spawn(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    int idle = 0;
  };
  // Workers share the state, so they may outlive the pool object.
  static void work(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace velmo
