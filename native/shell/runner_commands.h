#pragma once
// The page's Claude Code commands: each reads its arguments in order, runs
// the runner and answers. All run as tasks.
#include "framework/invoke.h"

namespace velmo::shell {

void run_claude_command(Invoke& invoke);
void stop_claude_command(Invoke& invoke);
void check_claude_command(Invoke& invoke);
void check_claude_auth_command(Invoke& invoke);
void login_claude_command(Invoke& invoke);
void install_claude_command(Invoke& invoke);
void get_usage_command(Invoke& invoke);

}  // namespace velmo::shell
