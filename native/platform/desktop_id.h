#pragma once
// The desktop id that outlives the web view's storage: one file in the
// application's data folder, written once.
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace velmo::platform {

inline constexpr const char* kDesktopIdFileName = "desktop-id";

// The stored id (trimmed) when the file holds a usable one; otherwise stores
// fallback_id unchanged and gives it back.
Result<std::string> get_or_create_desktop_id(const std::filesystem::path& folder,
                                             const std::string& fallback_id);

}  // namespace velmo::platform
