/*
 * Starts a program with its output and error streams on pipes, and later collects its exit code or
 * stops it. spawn_child builds the environment, finds the program, lists the descriptor changes
 * for posix_spawn and gives the process id with the two read ends, which are left open for the
 * caller. StoppableChild lets one thread wait while others send signals; its mutex and the reaped_
 * flag together keep a signal from hitting an id that the system has since given to another
 * process.
 */
#include "runner/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runner/text.h"

extern char** environ;

namespace velmo::runner {
namespace {

using Environment = std::vector<std::string>;

Environment child_environment(const ChildSpec& spec) {
  Environment entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : spec.environment) {
      // The "=" must follow the name directly: a replaced PATH drops "PATH=/bin" but keeps
      // "PATHEXT=x". The size test comes first, so the index stays inside the text.
      replaced = replaced || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=');
    }
    if (!replaced) entries.emplace_back(text);
  }
  // Added after the inherited entries of the same names were left out, so that the child does not
  // see two values for one name.
  for (const auto& [name, value] : spec.environment) entries.push_back(name + "=" + value);
  return entries;
}

std::string search_path(const Environment& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  // Used only when the child has no PATH entry at all; an empty "PATH=" is given back as empty
  // text.
  return "/usr/bin:/bin";
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program search of a shell, done with the PATH the child will have.
Result<std::string> resolve_program(const std::string& program, const Environment& environment) {
  // A name with a slash is a path already and is not searched for; if it does not exist,
  // posix_spawn reports that.
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return Failure{system_error_text(ENOENT)};
  const std::string folders = search_path(environment);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry stands for the current folder: with ":/bin", the name "ls" is tried as "./ls"
    // and then as "/bin/ls".
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return Failure{system_error_text(ENOENT)};
    start = end + 1;
  }
}

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is used. The closing null marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// Ties the action list to a scope, so that it is released on every way out of start.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Returns the first failure's error number, or 0.
int add_actions(SpawnActions& actions, const ChildSpec& spec, const Pipe& out, const Pipe& err) {
  // The child carries the actions out in the order they are added, so each one sees the
  // descriptors as the earlier ones left them.
  posix_spawn_file_actions_t* list = actions.get();
  if (spec.stdin_from_null) {
    if (int failed = ::posix_spawn_file_actions_addopen(list, 0, "/dev/null", O_RDONLY, 0)) return failed;
  }
  // Replaces descriptor 0, so it wins when stdin_from_null is set too; with neither, the action
  // list leaves standard input alone.
  if (spec.stdin_fd >= 0) {
    if (int failed = ::posix_spawn_file_actions_adddup2(list, spec.stdin_fd, 0)) return failed;
  }
  // The copies made by dup2 do not carry close-on-exec, so 1 and 2 stay open in the new program
  // while the pipe's own ends close.
  if (int failed = ::posix_spawn_file_actions_adddup2(list, out.write, 1)) return failed;
  if (int failed = ::posix_spawn_file_actions_adddup2(list, err.write, 2)) return failed;
  // Last, so that no other descriptor is taken from its new number; a
  // duplicate onto the same number only clears close-on-exec.
  if (spec.passed_fd >= 0) {
    if (int failed = ::posix_spawn_file_actions_adddup2(list, spec.passed_fd, kPassedFd)) return failed;
  }
  // A descriptor the rest of the program (or a library) opened without
  // close-on-exec is no business of the child's.
  const int first_unused = spec.passed_fd >= 0 ? kPassedFd + 1 : 3;
  if (int failed = ::posix_spawn_file_actions_addclosefrom_np(list, first_unused)) return failed;
  if (!spec.work_dir) return 0;
  return ::posix_spawn_file_actions_addchdir_np(list, spec.work_dir->c_str());
}

Result<Pipe> open_pipe() {
  int ends[2];
  // Close-on-exec keeps other children from holding this run's pipes open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Failure{system_error_text(errno)};
  return Pipe{ends[0], ends[1]};
}

void close_pipe(const Pipe& pipe) {
  if (pipe.read >= 0) ::close(pipe.read);
  if (pipe.write >= 0) ::close(pipe.write);
}

Result<pid_t> start(const ChildSpec& spec, const Pipe& out, const Pipe& err) {
  Environment environment = child_environment(spec);
  Result<std::string> program = resolve_program(spec.program, environment);
  if (!program) return Failure{program.error()};
  // The child sees the name as the caller gave it as its argv[0], not the path that the search
  // found.
  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
  SpawnActions actions;
  if (int failed = add_actions(actions, spec, out, err)) return Failure{system_error_text(failed)};
  pid_t pid = 0;
  // The temporary pointer lists live until the whole call has returned. posix_spawn gives its
  // error number as the result, not through errno.
  const int failed = ::posix_spawn(&pid, program->c_str(), actions.get(), nullptr, pointers(argv).data(),
                                   pointers(environment).data());
  if (failed != 0) return Failure{system_error_text(failed)};
  return pid;
}

bool contains_nul(const ChildSpec& spec) {
  bool found = has_nul(spec.program) || (spec.work_dir && has_nul(*spec.work_dir));
  for (const std::string& argument : spec.arguments) found = found || has_nul(argument);
  for (const auto& [name, value] : spec.environment) found = found || has_nul(name) || has_nul(value);
  return found;
}

}  // namespace

Result<Child> spawn_child(const ChildSpec& spec) {
  // C strings end at their first NUL, so such a text would reach the child cut short; it is
  // refused before a pipe is opened.
  if (contains_nul(spec)) return Failure{system_error_text(EINVAL)};
  Result<Pipe> out = open_pipe();
  if (!out) return Failure{out.error()};
  Result<Pipe> err = open_pipe();
  if (!err) {
    close_pipe(*out);
    return Failure{err.error()};
  }
  // The write ends are closed right afterwards, started or not: a reader gets end of file only
  // when no process holds a write end any more.
  Result<pid_t> pid = start(spec, *out, *err);
  ::close(out->write);
  ::close(err->write);
  if (!pid) {
    ::close(out->read);
    ::close(err->read);
    return Failure{pid.error()};
  }
  return Child{*pid, out->read, err->read};
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failure{system_error_text(errno)};
  }
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137. A child that exits
  // with 137 by itself looks the same.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void StoppableChild::kill() { signal(SIGKILL); }

void StoppableChild::terminate() { signal(SIGTERM); }

void StoppableChild::signal(int number) {
  // Held across both the test and the kill, so that wait_for_exit cannot reap the child between
  // them and free its id.
  std::lock_guard lock(mutex_);
  // A non-positive id would signal a whole process group.
  if (!reaped_ && pid_ > 0) ::kill(pid_, number);
}

// Also true when there is no valid id or the system cannot look the child up, so that polling
// comes to an end.
bool StoppableChild::has_exited() {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return true;
  siginfo_t info{};
  // Looks without reaping, so the run that waits for the child still gets its status.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  // With WNOHANG the call succeeds for a running child too; si_pid then stays 0, while an exited
  // child puts its id there.
  return info.si_pid != 0;
}

Result<int> StoppableChild::wait_for_exit() {
  // Waits without reaping: an exited child keeps its id until it is reaped,
  // and the reaping below waits for any stop that is signalling it.
  siginfo_t info{};
  int failed = 0;
  // Runs without the mutex, since kill and terminate must get through while the child is still
  // running.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      failed = errno;
      break;
    }
  }
  std::lock_guard lock(mutex_);
  // Set even after a failed wait: from here on no signal is sent, as the id may no longer belong
  // to this child.
  reaped_ = true;
  if (failed) return Failure{system_error_text(failed)};
  // Does the actual reaping, still under the lock; the child has already exited, so this does not
  // hold up other callers for long.
  return runner::wait_for_exit(pid_);
}

}  // namespace velmo::runner
