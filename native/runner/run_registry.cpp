#include "runner/run_registry.h"

#include <signal.h>

namespace velmo::runner {

RunRegistry CLAUDE_PROCESSES;

void RunRegistry::register_process(const std::string& key, pid_t pid) {
  std::lock_guard lock(mutex_);
  processes_[key] = pid;
}

void RunRegistry::release_if_owned(const std::string& key, pid_t pid) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found != processes_.end() && found->second == pid) processes_.erase(found);
}

std::optional<pid_t> RunRegistry::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found == processes_.end()) return std::nullopt;
  const pid_t pid = found->second;
  processes_.erase(found);
  return pid;
}

std::optional<pid_t> RunRegistry::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(key);
  if (found == processes_.end()) return std::nullopt;
  return found->second;
}

std::size_t RunRegistry::size() {
  std::lock_guard lock(mutex_);
  return processes_.size();
}

bool stop_claude(const std::string& project_id) {
  const std::optional<pid_t> pid = CLAUDE_PROCESSES.take(project_id);
  if (!pid) return false;
  // A non-positive id would signal a whole process group.
  if (*pid > 0) ::kill(*pid, SIGKILL);
  return true;
}

}  // namespace velmo::runner
