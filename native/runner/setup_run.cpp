/*
 * Runs the installer or the sign-in as a child process and streams its output as progress events.
 * A SetupCommand carries the program and its result texts, and run_setup takes either one through
 * spawning, registering, reading both pipes to their end, waiting and releasing.
 */
#include "runner/setup_run.h"

#include <thread>

#include "runner/child_process.h"
#include "runner/claude_location.h"
#include "runner/line_reader.h"
#include "runner/process_tree.h"
#include "runner/run_registry.h"

namespace velmo::runner {

SetupCommand installer_command(const std::string& installer_base_url) {
  // pipefail: a download that fails must fail the installation, not hand
  // bash an empty script that "succeeds".
  return {"bash",
          {"-c", "set -o pipefail; curl --proto '=https' --tlsv1.2 -fsSL " + installer_base_url + "/install.sh | bash"},
          {"Failed to start installer: ", "Installer failed: ", "Installation failed", "installed"},
          true};
}

SetupCommand login_command() {
  // Leaves ends_with_its_processes at false, so run_setup gives this child no run mark.
  return {find_claude_executable(),
          {"login"},
          {"Failed to start login: ", "Login failed: ", "Login failed", "logged_in"}};
}

void forward_progress_lines(int fd, const Channel& on_event) {
  LineReader reader(fd);
  for (;;) {
    Result<std::optional<std::string>> line = reader.next();
    // A read error and the end of the stream both finish the loop; neither is reported.
    if (!line || !*line) return;
    on_event.send({{"type", "progress"}, {"message", std::move(**line)}});
  }
}

Result<std::string> run_setup(const SetupCommand& command, const Channel& on_event) {
  const std::string mark = command.ends_with_its_processes ? new_run_mark() : "";
  ChildSpec spec{command.program, command.arguments, std::nullopt, {}, false};
  if (!mark.empty()) spec.environment.emplace_back(kRunMarkVariable, mark);
  Result<Child> child = spawn_child(spec);
  if (!child) return Failure{command.texts.start_failed + child.error()};
  // The program's end ends it (closing the pipes), so the reading below ends too.
  const auto process = std::make_shared<StoppableChild>(child->pid, mark);
  CLAUDE_PROCESSES.register_unkeyed(process);
  // Both pipes are read at the same time, because a child that fills an unread pipe blocks and
  // would never close the other one.
  std::thread stderr_task([fd = child->stderr_fd, on_event] { forward_progress_lines(fd, on_event); });
  forward_progress_lines(child->stdout_fd, on_event);
  // Joined before done is sent, so no progress line can follow it.
  stderr_task.join();
  Result<int> code = process->wait_for_exit();
  CLAUDE_PROCESSES.release(*process);
  if (!code) return Failure{command.texts.wait_failed + code.error()};
  // Also sent for a non-zero exit code, with success false; a failed start or wait returns without
  // it.
  on_event.send({{"type", "done"}, {"success", *code == 0}});
  if (*code != 0) return Failure{command.texts.exit_failed};
  return command.texts.success;
}

Result<std::string> install_claude(const Channel& on_event) {
  return run_setup(installer_command(VELMO_CLAUDE_INSTALLER_URL), on_event);
}

Result<std::string> login_claude(const Channel& on_event) { return run_setup(login_command(), on_event); }

}  // namespace velmo::runner
