#pragma once
// The process-wide flags that the window, tray, keep-alive thread and
// commands share; single reads and writes, no lock needed.
#include <atomic>

namespace velmo::shell {

// True once the keep-awake request has succeeded; never cleared.
inline std::atomic<bool> SLEEP_PREVENTED{false};
// True while the window is hidden to the tray.
inline std::atomic<bool> WINDOW_HIDDEN{false};
// False while the desktop has no StatusNotifier host to show the tray icon.
inline std::atomic<bool> TRAY_HOST_PRESENT{true};

}  // namespace velmo::shell
