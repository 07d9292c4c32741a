#include "shell/start_signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace velmo::shell {

namespace {

// Before the event loop nothing has been started that an end would have to
// stop first (no window, no child, no run), so the end is immediate.
void end_the_start(int) { ::_exit(0); }

}  // namespace

void end_start_on_signals() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction ending {};
    ending.sa_handler = end_the_start;
    sigemptyset(&ending.sa_mask);
    ::sigaction(number, &ending, nullptr);
  }
}

}  // namespace velmo::shell
