#include "runner/run_claude.h"

#include <memory>
#include <thread>

#include "runner/child_process.h"
#include "runner/claude_location.h"
#include "runner/line_reader.h"
#include "runner/run_registry.h"
#include "runner/stream_events.h"
#include "runner/text.h"

namespace velmo::runner {
namespace {

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// collect_stderr on a thread of its own: joined at the normal end, left to
// finish by itself when the run ends early.
class StderrTask {
 public:
  StderrTask(int fd, Channel on_event) : text_(std::make_shared<std::string>()) {
    thread_ = std::thread([fd, on_event = std::move(on_event), text = text_] {
      try {
        *text = collect_stderr(fd, on_event);
      } catch (...) {
        text->clear();
      }
    });
  }
  ~StderrTask() {
    if (thread_.joinable()) thread_.detach();
  }
  StderrTask(const StderrTask&) = delete;
  StderrTask& operator=(const StderrTask&) = delete;

  std::string join() {
    thread_.join();
    return std::move(*text_);
  }

 private:
  std::shared_ptr<std::string> text_;
  std::thread thread_;
};

// Sends the events of every standard-output line; the read failure, if any.
std::optional<std::string> stream_events(int fd, const Channel& on_event, RunTally& tally) {
  LineReader reader(fd);
  for (;;) {
    Result<std::optional<std::string>> line = reader.next();
    if (!line) return line.error();
    if (!*line) return std::nullopt;
    for (const Json& event : parse_stream_line(**line, tally)) on_event.send(event);
  }
}

Result<std::string> settle(int code, const RunTally& tally, const std::string& stderr_text) {
  if (code == 0 || !tally.final_text.empty()) {
    if (tally.is_error) return Failure{tally.final_text};
    return tally.final_text;
  }
  return Failure{"Claude exited with code " + std::to_string(code) + ": " +
                 std::string(trim_unicode_whitespace(stderr_text))};
}

}  // namespace

std::vector<std::string> claude_arguments(const RunRequest& request) {
  std::vector<std::string> arguments{"--print", "--verbose", "--output-format", "stream-json"};
  if (present(request.model)) arguments.insert(arguments.end(), {"--model", *request.model});
  if (request.max_turns.value_or(0) != 0) {
    arguments.insert(arguments.end(), {"--max-turns", std::to_string(*request.max_turns)});
  }
  if (present(request.system_prompt)) arguments.insert(arguments.end(), {"--system-prompt", *request.system_prompt});
  if (request.permission_mode.value_or(false)) arguments.push_back("--dangerously-skip-permissions");
  if (present(request.session_id)) arguments.insert(arguments.end(), {"--resume", *request.session_id});
  // Ends the options, so a prompt that starts with "-" is still read as the prompt.
  arguments.insert(arguments.end(), {"--", request.prompt});
  return arguments;
}

std::vector<std::pair<std::string, std::string>> claude_environment(const RunRequest& request,
                                                                    const std::string& home) {
  std::vector<std::pair<std::string, std::string>> entries{
      {"PATH", home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/snap/bin"},
      {"HOME", home},
  };
  if (present(request.api_key)) entries.emplace_back("ANTHROPIC_API_KEY", *request.api_key);
  return entries;
}

std::string collect_stderr(int fd, const Channel& on_event) {
  LineReader reader(fd);
  std::string collected;
  for (;;) {
    Result<std::optional<std::string>> line = reader.next();
    if (!line || !*line) return collected;
    const std::string_view trimmed = trim_unicode_whitespace(**line);
    if (trimmed.empty()) continue;
    collected.append(trimmed).push_back('\n');
    if (auto warning = stderr_warning(trimmed)) on_event.send(*warning);
  }
}

Result<std::string> run_claude(const RunRequest& request, const Channel& on_event) {
  const std::string executable = find_claude_executable();
  const ChildSpec spec{executable, claude_arguments(request), request.work_dir,
                       claude_environment(request, home_folder())};
  Result<Child> child = spawn_child(spec);
  if (!child) return Failure{"Failed to start claude (" + executable + "): " + child.error()};
  const auto process = std::make_shared<StoppableChild>(child->pid);
  CLAUDE_PROCESSES.register_process(request.project_id, process);

  StderrTask stderr_task(child->stderr_fd, on_event);
  RunTally tally;
  if (std::optional<std::string> failed = stream_events(child->stdout_fd, on_event, tally)) {
    CLAUDE_PROCESSES.release_if_owned(request.project_id, *process);
    reap_in_background(process);
    return Failure{"Read error: " + *failed};
  }
  const std::string stderr_text = stderr_task.join();
  Result<int> code = process->wait_for_exit();
  CLAUDE_PROCESSES.release_if_owned(request.project_id, *process);
  if (!code) return Failure{"Process error: " + code.error()};
  return settle(*code, tally, stderr_text);
}

}  // namespace velmo::runner
