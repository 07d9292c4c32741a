// A signal during the program's start ends it as it ends the running program:
// with status 0, and not at all when the program was started with it ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/start_signals.h"

// Tests the signal handling at two levels, each for SIGTERM, SIGINT and SIGHUP. First a forked
// copy of the test calls end_start_on_signals and raises the signal itself. Then the real program
// is started against a SilentDisplay, which holds it in its start, and is signalled from outside.
// Both levels judge the wait status, since an exit with 0 and a death by signal must be told
// apart. start_program copies environ, declared here, to build the program's environment.
extern char** environ;

namespace velmo {
namespace {

struct Ending {
  int number;
  const char* name;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class StartSignals : public testing::TestWithParam<Ending> {};

INSTANTIATE_TEST_SUITE_P(EachEnd, StartSignals,
                         testing::Values(Ending{SIGTERM, "TERM"}, Ending{SIGINT, "INT"}, Ending{SIGHUP, "HUP"}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The status of a child that runs `body` and then exits with 7.
template <typename Body>
int status_of_child(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    // _exit skips the exit handlers and stream buffers copied from the test process. The 7 shows
    // that the body returned, which differs from the 0 expected of a handled signal.
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_P(StartSignals, EndTheStartWithStatusZeroUnlessIgnoredAtStart) {
  const int number = GetParam().number;
  const int ended = status_of_child([number] {
    shell::end_start_on_signals();
    raise(number);
  });
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "status " << ended;

  const int ignored = status_of_child([number] {
    // The ignore must be in place before the call, which has to leave it alone. raise then has no
    // effect and the child goes on to exit with 7.
    signal(number, SIG_IGN);
    shell::end_start_on_signals();
    raise(number);
  });
  EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 7) << "status " << ignored;
}

// An X display that takes the program's connection and never answers it: the
// program's start waits there, well before its event loop exists. Listens on
// the abstract socket name that X clients on Linux try first.
class SilentDisplay {
 public:
  SilentDisplay() {
    // Tries the display numbers 4000 to 4199 until one can be bound. If none can, listener_ stays
    // -1 and ready() is false.
    for (int number = 4000; number < 4200 && listener_ < 0; ++number) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      // The first byte of sun_path stays zero, which marks an abstract name: no file is created.
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      // The length is part of an abstract name. For display 4000 it is 2 + 1 + 20 = 23 bytes; the
      // full structure size would add zeros to the name and no client would find it.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0) {
        listener_ = fd;
        number_ = number;
      } else {
        close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
  }
  // A copy would close the same descriptors a second time.
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  bool ready() const { return listener_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }

  bool connected_within(std::chrono::milliseconds bound) {
    pollfd waiting{listener_, POLLIN, 0};
    // poll gives 0 when the time runs out and -1 on failure, and both count as not connected.
    if (poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return false;
    // The connection is kept open unanswered, because closing it would let the program's start
    // fail by itself before the signal.
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int number_ = 0;
};

pid_t start_program(const std::string& display) {
  std::vector<std::string> texts;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // Inherited display settings are left out, so the two entries added below are the ones that
    // decide where the program connects.
    if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("GDK_BACKEND=")) {
      texts.push_back(text);
    }
  }
  texts.push_back("DISPLAY=" + display);
  texts.push_back("GDK_BACKEND=x11");
  std::vector<char*> environment;
  // The pointers are taken after the last push_back, as a growing vector may move its strings.
  for (std::string& text : texts) environment.push_back(text.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Input and output go to /dev/null, while standard error stays open for the program's messages.
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  char program[] = VELMO_PROGRAM;
  char* arguments[] = {program, nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, program, &quiet, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

// The child's wait status, or nullopt when it still runs after the bound (it is then killed).
std::optional<int> status_within(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  // With WNOHANG, 0 means that the child still runs.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends soon, and it keeps the child from staying
      // behind as a zombie.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TEST_P(StartSignals, EndTheProgramWithStatusZeroBeforeItsEventLoopRuns) {
  SilentDisplay display;
  ASSERT_TRUE(display.ready());
  const pid_t program = start_program(display.name());
  ASSERT_GT(program, 0);
  // The signal waits for the connection: sent sooner, it could arrive before the program has set
  // up its handling and kill it by default.
  ASSERT_TRUE(display.connected_within(std::chrono::seconds(60))) << "the program never reached its display";
  kill(program, GetParam().number);
  const std::optional<int> status = status_within(program, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "still running 30 s after the signal";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (WIFSIGNALED(*status) ? "ended by signal " + std::to_string(WTERMSIG(*status))
                               : "exit status " + std::to_string(WEXITSTATUS(*status)));
}

}  // namespace
}  // namespace velmo
