#pragma once
// The two process-wide flags that the window, tray, keep-alive thread and
// commands share; single reads and writes, no lock needed.
#include <atomic>

namespace velmo::shell {

// True once the keep-awake request has succeeded; never cleared.
inline std::atomic<bool> SLEEP_PREVENTED{false};
// True while the window is hidden to the tray.
inline std::atomic<bool> WINDOW_HIDDEN{false};

}  // namespace velmo::shell
