/*
 * Maps the names that the page may call to the functions that carry them out, and says where each
 * one runs. The dispatcher looks up the exact name, then runs an EventLoop body at once or hands a
 * Task body to a worker. An EventLoop body holds up the event loop until it returns, so slow work
 * belongs under Task.
 */
#include "shell/command_table.h"

#include "shell/desktop_commands.h"
#include "shell/runner_commands.h"
#include "shell/system_commands.h"

namespace velmo::shell {

const std::vector<CommandSpec>& command_table() {
  // Built on the first call and then shared by reference. The dispatcher takes the first match, so
  // names must be unique.
  static const std::vector<CommandSpec> table = {
      {"get_or_create_desktop_id", RunsOn::EventLoop, get_or_create_desktop_id_command},
      {"get_clipboard_file_paths", RunsOn::EventLoop, get_clipboard_file_paths_command},
      {"get_sleep_status", RunsOn::EventLoop, get_sleep_status_command},
      {"open_fda_settings", RunsOn::EventLoop, open_fda_settings_command},
      {"open_energy_settings", RunsOn::EventLoop, open_energy_settings_command},
      {"request_file_access", RunsOn::EventLoop, request_file_access_command},
      {"save_api_key", RunsOn::Task, save_api_key_command},
      {"read_api_key", RunsOn::Task, read_api_key_command},
      {"run_claude", RunsOn::Task, run_claude_command},
      {"stop_claude", RunsOn::Task, stop_claude_command},
      {"check_claude", RunsOn::Task, check_claude_command},
      {"check_claude_auth", RunsOn::Task, check_claude_auth_command},
      {"login_claude", RunsOn::Task, login_claude_command},
      {"install_claude", RunsOn::Task, install_claude_command},
      {"get_usage", RunsOn::Task, get_usage_command},
      {"get_system_info", RunsOn::Task, get_system_info_command},
      {"write_temp_file", RunsOn::Task, write_temp_file_command},
      {"read_file_bytes", RunsOn::Task, read_file_bytes_command},
  };
  return table;
}

}  // namespace velmo::shell
