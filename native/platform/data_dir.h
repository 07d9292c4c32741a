#pragma once
// The per-user folder where the application keeps its own files.
#include <filesystem>
#include <string_view>

#include "framework/result.h"

namespace velmo::platform {

// The user's data folder joined with the application identifier; fails with
// "unknown path" when the environment names no data folder.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace velmo::platform
