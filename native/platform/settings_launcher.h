#pragma once
// Opens the desktop's own settings pages.
#include <optional>
#include <string>

namespace velmo::platform {

// Starts the power settings without waiting for them to close. Gives the
// system's description when they cannot be started.
std::optional<std::string> open_power_settings();

}  // namespace velmo::platform
