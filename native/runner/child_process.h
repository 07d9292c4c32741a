#pragma once
// Starting a child with its standard output and error on pipes, and waiting
// for it.
#include <sys/types.h>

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
};

struct Child {
  pid_t pid;
  int stdout_fd;  // read ends, owned by the caller
  int stderr_fd;
};

// Fails with the system's description of why the child could not start.
Result<Child> spawn_child(const ChildSpec& spec);

// Waits for the child and reaps it; an exit by signal N reads as 128 + N.
Result<int> wait_for_exit(pid_t pid);

// Reaps the child in the background once it exits, for runs that stop
// waiting early.
void reap_in_background(pid_t pid);

}  // namespace velmo::runner
