#pragma once
// The running Claude Code children by run key (a project id, or "alert-" and
// an alert id), so that a run can be stopped by the key alone.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/child_process.h"

namespace velmo::runner {

class RunRegistry {
 public:
  // Replaces any entry of the key; the replaced child is left alone. Once
  // take_all_running has closed the registry the child is killed instead
  // and the answer is false: a run started late must not outlive the program.
  bool register_process(const std::string& key, std::shared_ptr<StoppableChild> child);
  // A child that no key reaches (sign-in, installer), ended with the runs as
  // the program ends; false and killed as above once the registry is closed.
  bool register_unkeyed(std::shared_ptr<StoppableChild> child);
  // The unkeyed child's run has ended.
  void release(const StoppableChild& child);
  // Removes the key's entry only while it still belongs to this child, so a
  // later run of the same key keeps its own entry. The child's run has ended.
  void release_if_owned(const std::string& key, const StoppableChild& child);
  // Removes the key's entry as release_if_owned does, but the child stays one
  // of the running until release: it is still being ended, and an end of the
  // program meanwhile must end it too.
  void forget_key_if_owned(const std::string& key, const StoppableChild& child);
  // Every child whose run has not ended, also those a later run of their key
  // replaced; they are forgotten and the registry takes no new child.
  std::vector<std::shared_ptr<StoppableChild>> take_all_running();
  // Takes children again, after an end that did not happen (a failed relaunch).
  void reopen();
  // The key's child, removed from its key (the caller ends it); null when
  // there is none. Until its run ends it is still one of the running, so an
  // end of the program during its stop ends it too.
  std::shared_ptr<StoppableChild> take(const std::string& key);
  std::optional<pid_t> find(const std::string& key);
  std::size_t size();

 private:
  // Adds the child to the running ones, or kills it once the program is closing.
  bool admit_locked(const std::shared_ptr<StoppableChild>& child);
  void forget_key_if_owned_locked(const std::string& key, const StoppableChild& child);

  std::mutex mutex_;
  bool closing_ = false;
  std::map<std::string, std::shared_ptr<StoppableChild>> processes_;
  std::map<const StoppableChild*, std::shared_ptr<StoppableChild>> running_;
};

// The one registry of the process.
extern RunRegistry CLAUDE_PROCESSES;

// How long a child gets to end by itself, and to end what it started.
constexpr std::chrono::milliseconds kRunEndGrace{3000};

// Ends children and everything they started: SIGTERM, so that Claude Code
// ends its own tools; the grace; SIGKILL to those still there; then every
// process that carries a child's run mark, wherever it went.
void end_runs(const std::vector<std::shared_ptr<StoppableChild>>& children, std::chrono::milliseconds grace);

// Ends the key's registered child as end_runs does, on a thread of its own,
// so that the answer comes at once; true when an entry was there, whether or
// not the child could still be signalled.
bool stop_claude(const std::string& project_id, std::chrono::milliseconds grace = kRunEndGrace);

// Ends every run's child as the program ends, and takes no new one.
void end_all_runs(std::chrono::milliseconds grace);

}  // namespace velmo::runner
