#pragma once
// The running Claude Code children by run key (a project id, or "alert-" and
// an alert id), so that a run can be stopped by the key alone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/child_process.h"

namespace velmo::runner {

// One run_claude call, told apart from the other runs of its key.
using RunId = std::uint64_t;

// How a run's child was taken in by the registry.
enum class Admission {
  kRegistered,
  // A stop came while the run was starting: the caller ends the child as a stop does.
  kStopped,
  // The program is ending: the child has been killed.
  kClosing,
};

// What a stop of a key reached.
struct StopReach {
  // A run of the key will end.
  bool reached = false;
  // Its child, for the caller to end; null while the run has not started one yet.
  std::shared_ptr<StoppableChild> child;
};

class RunRegistry {
 public:
  // A run of the key is starting (locating Claude Code, starting it): a stop
  // that comes before its child is registered is kept for it. The later of
  // two starts of one key owns the key's start.
  RunId begin_start(const std::string& key);
  // True once a stop has been kept for the run while it was starting.
  bool stop_kept(const std::string& key, RunId run);
  // The run's start is over; a stop kept for it goes with it. Leaves a later
  // start of the key alone.
  void end_start(const std::string& key, RunId run);
  // Replaces any entry of the key; the replaced child is left alone. When a
  // stop was kept for the run's start, the child is one of the running but no
  // key reaches it, and the caller ends it. Once take_all_running has closed
  // the registry the child is killed instead: a run started late must not
  // outlive the program.
  Admission register_process(const std::string& key, RunId run, std::shared_ptr<StoppableChild> child);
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
  // The key's child, removed from its key (the caller ends it); while the
  // key has no child but a run starting, the stop is kept for that start.
  // Until its run ends a taken child is still one of the running, so an end
  // of the program during its stop ends it too.
  StopReach stop(const std::string& key);
  std::optional<pid_t> find(const std::string& key);
  std::size_t size();

 private:
  struct Start {
    RunId run;
    bool stop_kept = false;
  };

  // Adds the child to the running ones, or kills it once the program is closing.
  bool admit_locked(const std::shared_ptr<StoppableChild>& child);
  void forget_key_if_owned_locked(const std::string& key, const StoppableChild& child);

  std::mutex mutex_;
  bool closing_ = false;
  std::map<std::string, std::shared_ptr<StoppableChild>> processes_;
  std::map<std::string, Start> starts_;
  RunId last_run_ = 0;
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

// end_runs for one child, on a thread of its own.
void end_run_in_background(std::shared_ptr<StoppableChild> child, std::chrono::milliseconds grace);

// Ends the key's registered child as end_runs does, in the background, so
// that the answer comes at once; while the key's run is still starting, the
// stop is kept and the run ends its child as soon as it has one. True when
// either was there, whether or not the child could still be signalled.
bool stop_claude(const std::string& project_id, std::chrono::milliseconds grace = kRunEndGrace);

// Ends every run's child as the program ends, and takes no new one.
void end_all_runs(std::chrono::milliseconds grace);

}  // namespace velmo::runner
