/*
 * Asks the platform to hold off sleep, records success in a shared flag and reports that flag to
 * the page.
 */
#include "shell/sleep_prevention.h"

#include <cstdio>

#include "platform/keep_awake.h"
#include "shell/flags.h"

namespace velmo::shell {

void keep_system_awake() {
  if (platform::inhibit_sleep()) {
    SLEEP_PREVENTED.exchange(true);
    std::puts("[Power] Sleep prevention active (Linux)");
    std::fflush(stdout);
  } else {
    // The flag keeps its starting value, so sleep_status goes on answering false.
    std::fputs("[Power] Failed to set execution state\n", stderr);
  }
}

Json sleep_status() { return {{"active", SLEEP_PREVENTED.load()}}; }

}  // namespace velmo::shell
