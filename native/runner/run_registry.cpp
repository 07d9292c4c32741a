#include "runner/run_registry.h"

namespace velmo::runner {

RunRegistry CLAUDE_PROCESSES;

void RunRegistry::register_process(const std::string& key, std::shared_ptr<StoppableChild> child) {
  std::lock_guard lock(mutex_);
  processes_[key] = std::move(child);
}

void RunRegistry::release_if_owned(const std::string& key, const StoppableChild& child) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found != processes_.end() && found->second.get() == &child) processes_.erase(found);
}

std::shared_ptr<StoppableChild> RunRegistry::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found == processes_.end()) return nullptr;
  std::shared_ptr<StoppableChild> child = std::move(found->second);
  processes_.erase(found);
  return child;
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

bool stop_claude(const std::string& project_id) {
  const std::shared_ptr<StoppableChild> child = CLAUDE_PROCESSES.take(project_id);
  if (!child) return false;
  child->kill();
  return true;
}

}  // namespace velmo::runner
