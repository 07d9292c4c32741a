#pragma once
// The streamed set-up runs: installing Claude Code and signing in to it. The
// child's output goes to the page line by line as progress events.
#include <string>
#include <vector>

#include "framework/channel.h"
#include "framework/result.h"

namespace velmo::runner {

struct SetupTexts {
  std::string start_failed;  // followed by the system's description
  std::string wait_failed;   // followed by the system's description
  std::string exit_failed;
  std::string success;
};

struct SetupCommand {
  std::string program;
  std::vector<std::string> arguments;
  SetupTexts texts;
  // Whether an end of the program also ends what the child started. Not for
  // the sign-in, which may start the user's browser.
  bool ends_with_its_processes = false;
};

// The installer fetched over HTTPS from the given base address and run by
// bash; a failed download fails the run.
SetupCommand installer_command(const std::string& installer_base_url);
SetupCommand login_command();

// Sends a progress event per output line, then done; settles with the
// command's texts.
Result<std::string> run_setup(const SetupCommand& command, const Channel& on_event);

// Sends a progress event for each standard-error line until the stream ends
// or cannot be read further.
void forward_progress_lines(int fd, const Channel& on_event);

// With the build's installer address.
Result<std::string> install_claude(const Channel& on_event);
Result<std::string> login_claude(const Channel& on_event);

}  // namespace velmo::runner
