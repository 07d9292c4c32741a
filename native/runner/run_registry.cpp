/*
 * Tracks child processes under one mutex and ends them on request. A keyed run goes from
 * begin_start through register_process to release_if_owned. Until then running_ holds its child,
 * while processes_ holds it only as long as a key reaches it, and starts_ covers the time before
 * there is a child. The registry only hands children out; the slow work of signalling and waiting
 * is done by end_runs after the mutex is free again.
 */
#include "runner/run_registry.h"

#include <algorithm>
#include <thread>

#include "runner/process_tree.h"

namespace velmo::runner {

RunRegistry CLAUDE_PROCESSES;

// The caller holds mutex_. The raw address can serve as the map key because the stored shared_ptr
// keeps the child alive, so no other child can get that address while the entry stands.
bool RunRegistry::admit_locked(const std::shared_ptr<StoppableChild>& child) {
  if (closing_) {
    child->kill();
    return false;
  }
  running_[child.get()] = child;
  return true;
}

RunId RunRegistry::begin_start(const std::string& key) {
  std::lock_guard lock(mutex_);
  const RunId run = ++last_run_;
  // Replaces an earlier start together with a stop kept for it. If run 1 is starting and run 2
  // begins, end_start for run 1 finds run 2 here and leaves it.
  starts_.insert_or_assign(key, Start{run});
  return run;
}

bool RunRegistry::stop_kept(const std::string& key, RunId run) {
  std::lock_guard lock(mutex_);
  const auto found = starts_.find(key);
  return found != starts_.end() && found->second.run == run && found->second.stop_kept;
}

void RunRegistry::end_start(const std::string& key, RunId run) {
  std::lock_guard lock(mutex_);
  const auto found = starts_.find(key);
  if (found != starts_.end() && found->second.run == run) starts_.erase(found);
}

// One step under the mutex, so that a stop and the registration that race on
// two threads meet in one order: the stop takes the child, or it is kept for
// the start and the registration sees it.
Admission RunRegistry::register_process(const std::string& key, RunId run, std::shared_ptr<StoppableChild> child) {
  std::lock_guard lock(mutex_);
  // Comes before the look at the kept stop, so a child answered with kStopped is already in
  // running_ and take_all_running still finds it while the caller ends it.
  if (!admit_locked(child)) return Admission::kClosing;
  const auto start = starts_.find(key);
  if (start != starts_.end() && start->second.run == run) {
    const bool stopped = start->second.stop_kept;
    starts_.erase(start);
    if (stopped) return Admission::kStopped;
  }
  // running_ has its own reference by now, so moving the parameter away is fine.
  processes_[key] = std::move(child);
  return Admission::kRegistered;
}

bool RunRegistry::register_unkeyed(std::shared_ptr<StoppableChild> child) {
  std::lock_guard lock(mutex_);
  return admit_locked(child);
}

void RunRegistry::release(const StoppableChild& child) {
  std::lock_guard lock(mutex_);
  running_.erase(&child);
}

void RunRegistry::release_if_owned(const std::string& key, const StoppableChild& child) {
  std::lock_guard lock(mutex_);
  running_.erase(&child);
  forget_key_if_owned_locked(key, child);
}

void RunRegistry::forget_key_if_owned(const std::string& key, const StoppableChild& child) {
  std::lock_guard lock(mutex_);
  forget_key_if_owned_locked(key, child);
}

void RunRegistry::forget_key_if_owned_locked(const std::string& key, const StoppableChild& child) {
  const auto found = processes_.find(key);
  // Compares addresses, not keys: once a later run has put its child under the key, the earlier
  // run's call changes nothing.
  if (found != processes_.end() && found->second.get() == &child) processes_.erase(found);
}

std::vector<std::shared_ptr<StoppableChild>> RunRegistry::take_all_running() {
  std::lock_guard lock(mutex_);
  // Set under the same lock as the collection below, so a child is either among those returned or
  // refused by admit_locked, and none slips between.
  closing_ = true;
  std::vector<std::shared_ptr<StoppableChild>> children;
  // The moved-from entries hold null until the clear below; the lock keeps others from seeing
  // them.
  for (auto& [pointer, child] : running_) children.push_back(std::move(child));
  running_.clear();
  processes_.clear();
  starts_.clear();
  return children;
}

void RunRegistry::reopen() {
  std::lock_guard lock(mutex_);
  closing_ = false;
}

StopReach RunRegistry::stop(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (const auto found = processes_.find(key); found != processes_.end()) {
    StopReach reach{true, std::move(found->second)};
    // Only the key is forgotten; the entry in running_ stays until the run is released.
    processes_.erase(found);
    return reach;
  }
  const auto start = starts_.find(key);
  // A second stop of one start reaches nothing new, as a second stop of a child does.
  if (start == starts_.end() || start->second.stop_kept) return {};
  start->second.stop_kept = true;
  return {true, nullptr};
}

std::optional<pid_t> RunRegistry::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found == processes_.end()) return std::nullopt;
  return found->second->pid();
}

std::size_t RunRegistry::size() {
  std::lock_guard lock(mutex_);
  return processes_.size();
}

void end_runs(const std::vector<std::shared_ptr<StoppableChild>>& children, std::chrono::milliseconds grace) {
  for (const auto& child : children) child->terminate();
  // One deadline for all children: with a grace of 3000 ms, five children together get about three
  // seconds, not fifteen. Polling every 20 ms ends the wait early once all have exited.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const auto all_exited = [&] {
    return std::all_of(children.begin(), children.end(), [](const auto& child) { return child->has_exited(); });
  };
  while (!all_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& child : children) child->kill();
  std::vector<std::string> marks;
  for (const auto& child : children) marks.push_back(child->run_mark());
  kill_marked_processes(marks);
}

void end_all_runs(std::chrono::milliseconds grace) { end_runs(CLAUDE_PROCESSES.take_all_running(), grace); }

void end_run_in_background(std::shared_ptr<StoppableChild> child, std::chrono::milliseconds grace) {
  // The thread owns a reference, so the child object outlives the caller's. Nobody joins the
  // thread, so the caller does not wait for the grace.
  std::thread([child = std::move(child), grace] { end_runs({child}, grace); }).detach();
}

bool stop_claude(const std::string& project_id, std::chrono::milliseconds grace) {
  StopReach reach = CLAUDE_PROCESSES.stop(project_id);
  // Null when the stop was only kept for a start; reached is still true then.
  if (reach.child) end_run_in_background(std::move(reach.child), grace);
  return reach.reached;
}

}  // namespace velmo::runner
