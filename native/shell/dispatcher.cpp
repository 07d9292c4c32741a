#include "shell/dispatcher.h"

#include <algorithm>

#include "shell/command_table.h"

namespace velmo::shell {

bool dispatch_command(Invoke& invoke) {
  const auto& table = command_table();
  const auto spec = std::find_if(table.begin(), table.end(),
                                 [&](const CommandSpec& entry) { return entry.name == invoke.command(); });
  if (spec == table.end()) return false;
  if (spec->runs_on == RunsOn::EventLoop) {
    spec->body(invoke);
    return true;
  }
  App& app = invoke.app();
  // On a worker an escaping exception would end the whole program.
  app.spawn_task([body = spec->body, call = std::move(invoke)]() mutable { call.run_guarded(body); });
  return true;
}

}  // namespace velmo::shell
