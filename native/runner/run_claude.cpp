#include "runner/run_claude.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "runner/child_process.h"
#include "runner/claude_location.h"
#include "runner/line_reader.h"
#include "runner/memory_file.h"
#include "runner/process_tree.h"
#include "runner/run_registry.h"
#include "runner/stream_events.h"
#include "runner/text.h"

namespace velmo::runner {
namespace {

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// The system's bound on one argument (MAX_ARG_STRLEN), its closing NUL included.
constexpr std::size_t kLongestArgument = 128 * 1024 - 1;

// Where a system prompt too long for one argument is read from.
const std::string kSystemPromptFile = "/dev/fd/" + std::to_string(kPassedFd);

// A NUL cannot be part of an argument; a pin's text can bring one into the
// system prompt, which a file carries as it is.
bool system_prompt_by_file(const RunRequest& request) {
  return present(request.system_prompt) &&
         (request.system_prompt->size() > kLongestArgument || has_nul(*request.system_prompt));
}

// The name of a text that cannot reach the child as it is, for the failure.
std::optional<std::string> text_holding_nul(const RunRequest& request) {
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"the model", &request.model}, {"the session id", &request.session_id}, {"the API key", &request.api_key}};
  for (const auto& [name, text] : texts) {
    if (*text && has_nul(**text)) return name;
  }
  return std::nullopt;
}

// Why the child could not work in the folder, as the words that follow the
// folder's name; the child's own start would only blame the program.
std::optional<std::string> folder_problem(const std::string& folder) {
  if (!folder.starts_with('/')) return " is not an absolute path";
  if (has_nul(folder)) return " holds a NUL byte";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno == ENOENT ? " does not exist" : ": " + system_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return " is not a folder";
  return std::nullopt;
}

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

// The run's start in the registry, from its first step until its child is
// registered or the run ends without one, however run_claude returns.
class RunStart {
 public:
  explicit RunStart(std::string key) : key_(std::move(key)), run_(CLAUDE_PROCESSES.begin_start(key_)) {}
  ~RunStart() { CLAUDE_PROCESSES.end_start(key_, run_); }
  RunStart(const RunStart&) = delete;
  RunStart& operator=(const RunStart&) = delete;

  RunId run() const { return run_; }
  bool stopped() const { return CLAUDE_PROCESSES.stop_kept(key_, run_); }

 private:
  std::string key_;
  RunId run_;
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
  if (system_prompt_by_file(request)) {
    arguments.insert(arguments.end(), {"--system-prompt-file", kSystemPromptFile});
  } else if (present(request.system_prompt)) {
    arguments.insert(arguments.end(), {"--system-prompt", *request.system_prompt});
  }
  if (request.permission_mode.value_or(false)) arguments.push_back("--dangerously-skip-permissions");
  // Joined to its option: the option's value is optional, so an id of its own
  // that began with "-" would otherwise be read as another option.
  if (present(request.session_id)) arguments.push_back("--resume=" + *request.session_id);
  // The prompt goes through standard input, which has no size limit.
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
  // First of all: a stop asked while Claude Code is being located or started is kept for this run.
  const RunStart start(request.project_id);
  const std::string executable = find_claude_executable();
  if (auto problem = folder_problem(request.work_dir)) {
    return Failure{"Failed to start claude: the project folder " + request.work_dir + *problem};
  }
  const auto start_failure = [&](const std::string& error) {
    return Failure{"Failed to start claude (" + executable + "): " + error};
  };
  if (auto name = text_holding_nul(request)) return start_failure(*name + " holds a NUL byte");
  Result<MemoryFile> prompt = MemoryFile::holding(request.prompt);
  if (!prompt) return start_failure(prompt.error());
  std::optional<MemoryFile> system_prompt;
  if (system_prompt_by_file(request)) {
    Result<MemoryFile> file = MemoryFile::holding(*request.system_prompt);
    if (!file) return start_failure(file.error());
    system_prompt.emplace(std::move(*file));
  }
  const std::string mark = new_run_mark();
  ChildSpec spec{executable, claude_arguments(request), request.work_dir, claude_environment(request, home_folder())};
  spec.environment.emplace_back(kRunMarkVariable, mark);
  spec.stdin_fd = prompt->fd();
  if (system_prompt) spec.passed_fd = system_prompt->fd();
  if (start.stopped()) return Failure{"Claude was stopped before it started"};
  Result<Child> child = spawn_child(spec);
  if (!child) return start_failure(child.error());
  const auto process = std::make_shared<StoppableChild>(child->pid, mark);
  switch (CLAUDE_PROCESSES.register_process(request.project_id, start.run(), process)) {
    case Admission::kClosing:
      ::close(child->stdout_fd);
      ::close(child->stderr_fd);
      (void)process->wait_for_exit();
      return start_failure("the app is quitting");
    case Admission::kStopped:
      // Stopped in the moment it started: ended as stop_claude ends a child, and read to its end
      // as a stopped run is.
      end_run_in_background(process, kRunEndGrace);
      break;
    case Admission::kRegistered:
      break;
  }

  StderrTask stderr_task(child->stderr_fd, on_event);
  RunTally tally;
  if (std::optional<std::string> failed = stream_events(child->stdout_fd, on_event, tally)) {
    // Ended as a stop ends it: a run that reports failure leaves nothing editing files.
    // Released only once ended, so that a Quit in the grace still kills it and what it started.
    CLAUDE_PROCESSES.forget_key_if_owned(request.project_id, *process);
    std::thread([process] {
      end_runs({process}, kRunEndGrace);
      (void)process->wait_for_exit();
      CLAUDE_PROCESSES.release(*process);
    }).detach();
    return Failure{"Read error: " + *failed};
  }
  const std::string stderr_text = stderr_task.join();
  Result<int> code = process->wait_for_exit();
  CLAUDE_PROCESSES.release_if_owned(request.project_id, *process);
  if (!code) return Failure{"Process error: " + code.error()};
  return settle(*code, tally, stderr_text);
}

}  // namespace velmo::runner
