#include "runner/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runner/files.h"

namespace velmo::runner {
namespace {

// A process killed but not gone yet (in uninterruptible sleep) is seen again;
// a second look is cheap, an endless one is not.
constexpr int kMostRounds = 100;
constexpr std::chrono::milliseconds kBetweenRounds{10};

// True when `entry` stands whole among the NUL-separated entries of `environment`.
bool holds_entry(const std::string& environment, const std::string& entry) {
  for (std::size_t at = environment.find(entry); at != std::string::npos; at = environment.find(entry, at + 1)) {
    const bool starts_entry = at == 0 || environment[at - 1] == '\0';
    const std::size_t end = at + entry.size();
    if (starts_entry && (end == environment.size() || environment[end] == '\0')) return true;
  }
  return false;
}

// True when the environment the process started with holds one of the entries
// (a zombie's reads as empty).
bool carries_any(pid_t pid, const std::vector<std::string>& entries) {
  const Result<std::string> environment = read_whole_file("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& entry) { return holds_entry(*environment, entry); });
}

std::vector<pid_t> process_ids() {
  std::vector<pid_t> ids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (id > 0 && *end == '\0') ids.push_back(static_cast<pid_t>(id));
  }
  ::closedir(proc);
  return ids;
}

// True when a marked process was found (and signalled).
bool kill_round(const std::vector<std::string>& entries) {
  bool found = false;
  const pid_t self = ::getpid();
  for (const pid_t pid : process_ids()) {
    if (pid == self) continue;
    // Opened first: whatever the environment read below finds, the signal
    // can only reach this handle's process, and only while it lives.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) continue;
    if (carries_any(pid, entries)) {
      found = true;
      ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    }
    ::close(handle);
  }
  return found;
}

}  // namespace

std::string new_run_mark() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (count > 0) filled += static_cast<std::size_t>(count);
  }
  std::string mark;
  char hex[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    mark += hex;
  }
  return mark;
}

void kill_marked_processes(const std::vector<std::string>& marks) {
  std::vector<std::string> entries;
  for (const std::string& mark : marks) {
    if (!mark.empty()) entries.push_back(std::string(kRunMarkVariable) + "=" + mark);
  }
  if (entries.empty()) return;
  for (int round = 0; round < kMostRounds && kill_round(entries); ++round) {
    std::this_thread::sleep_for(kBetweenRounds);
  }
}

}  // namespace velmo::runner
