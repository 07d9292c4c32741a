#pragma once
// The processes a child started, wherever they went: each carries its run's
// mark in its environment, also one that left the run's process group and
// session (as Claude Code's Bash tool does), so the run can be ended whole.
#include <string>
#include <vector>

namespace velmo::runner {

constexpr const char* kRunMarkVariable = "VELMO_RUN_MARK";

// Unique to one run, also across starts of the program.
std::string new_run_mark();

// SIGKILL to every living process that carries one of the marks, again until
// none is left (a process may fork while it is looked for). Signals go through a
// handle of the process that was looked at, never by a bare id that another
// process may have been given meanwhile.
void kill_marked_processes(const std::vector<std::string>& marks);

}  // namespace velmo::runner
