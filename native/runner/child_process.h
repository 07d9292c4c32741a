#pragma once
// Starting a child with its standard output and error on pipes, and waiting
// for it.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.h"

namespace velmo::runner {

struct ChildSpec {
  std::string program;  // a path, or a bare name looked up in the child's PATH
  std::vector<std::string> arguments;
  std::optional<std::string> work_dir;  // absent: the program's own current folder
  // Entries that replace or join the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
  bool stdin_from_null = false;  // otherwise the child inherits standard input
  int stdin_fd = -1;             // when set, the child's standard input
  int passed_fd = -1;            // when set, the child's descriptor kPassedFd
};

// The number under which the child finds ChildSpec::passed_fd.
constexpr int kPassedFd = 3;

struct Child {
  pid_t pid;
  int stdout_fd;  // read ends, owned by the caller
  int stderr_fd;
};

// Fails with the system's description of why the child could not start.
Result<Child> spawn_child(const ChildSpec& spec);

// Waits for the child and reaps it; an exit by signal N reads as 128 + N.
Result<int> wait_for_exit(pid_t pid);

// A started child that another thread may stop. Its id stays ours only
// until the child is reaped, and reaping goes through this object, so a stop
// that comes after the end can never signal a process that has since been
// given the same id.
class StoppableChild {
 public:
  // `run_mark`: the mark its processes carry (process_tree.h); empty when
  // only the child itself is to be ended.
  explicit StoppableChild(pid_t pid, std::string run_mark = {}) : pid_(pid), run_mark_(std::move(run_mark)) {}
  StoppableChild(const StoppableChild&) = delete;
  StoppableChild& operator=(const StoppableChild&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& run_mark() const { return run_mark_; }
  // SIGKILL, unless the child has been reaped; failures are ignored.
  void kill();
  // SIGTERM, the same way: the child may still end in its own way.
  void terminate();
  // True once the child has exited, reaped or not.
  bool has_exited();
  // As the free wait_for_exit; once it returns no signal is sent any more.
  Result<int> wait_for_exit();

 private:
  void signal(int number);

  const pid_t pid_;
  const std::string run_mark_;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace velmo::runner
