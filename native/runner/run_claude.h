#pragma once
// One prompt run through Claude Code: the child's command line and
// environment, its streamed events, and how the run settles.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/channel.h"
#include "framework/result.h"

namespace velmo::runner {

struct RunRequest {
  std::string work_dir;
  std::string prompt;
  std::string project_id;  // the run's key in CLAUDE_PROCESSES
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::string> system_prompt;
  std::optional<bool> permission_mode;
  std::optional<std::string> session_id;
  std::optional<std::string> api_key;
};

std::vector<std::string> claude_arguments(const RunRequest& request);

// The entries that replace inherited ones in the child's environment.
std::vector<std::pair<std::string, std::string>> claude_environment(const RunRequest& request,
                                                                    const std::string& home);

// Resolves with the run's final text, or rejects with the result's text or
// the reason the run failed. Events go to the channel as they are read.
Result<std::string> run_claude(const RunRequest& request, const Channel& on_event);

// Reads the child's standard error: each line becomes a warning (unless it
// is JSON) and joins the text returned at the end of the stream.
std::string collect_stderr(int fd, const Channel& on_event);

}  // namespace velmo::runner
