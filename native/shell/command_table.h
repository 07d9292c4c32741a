#pragma once
// The one place that lists the page's named commands.
#include <string_view>
#include <vector>

#include "framework/invoke.h"

namespace velmo::shell {

enum class RunsOn { EventLoop, Task };

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  // Reads the arguments in order, runs the body and answers through the invoke.
  void (*body)(Invoke& invoke);
};

const std::vector<CommandSpec>& command_table();

}  // namespace velmo::shell
