#include "runner/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace velmo::runner {
namespace {

// A process killed but not gone yet (in uninterruptible sleep) is seen again;
// a second look is cheap, an endless one is not.
constexpr int kMostRounds = 100;
constexpr std::chrono::milliseconds kBetweenRounds{10};

std::string read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

// The environment the process started with; a zombie's reads as empty.
bool carries_mark(pid_t pid, const std::string& entry) {
  const std::string environment = read_whole("/proc/" + std::to_string(pid) + "/environ");
  for (std::size_t at = environment.find(entry); at != std::string::npos; at = environment.find(entry, at + 1)) {
    const bool starts_entry = at == 0 || environment[at - 1] == '\0';
    const std::size_t end = at + entry.size();
    if (starts_entry && (end == environment.size() || environment[end] == '\0')) return true;
  }
  return false;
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
bool kill_round(const std::string& entry) {
  bool found = false;
  const pid_t self = ::getpid();
  for (const pid_t pid : process_ids()) {
    if (pid == self) continue;
    // Opened first: whatever the environment read below finds, the signal
    // can only reach this handle's process, and only while it lives.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) continue;
    if (carries_mark(pid, entry)) {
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

void kill_marked_processes(const std::string& mark) {
  if (mark.empty()) return;
  const std::string entry = std::string(kRunMarkVariable) + "=" + mark;
  for (int round = 0; round < kMostRounds && kill_round(entry); ++round) {
    std::this_thread::sleep_for(kBetweenRounds);
  }
}

}  // namespace velmo::runner
