#include "platform/data_dir.h"

#include <cstdlib>
#include <optional>

namespace velmo::platform {
namespace {

// A relative XDG_DATA_HOME is invalid and ignored, as the base directory
// rules say; it would otherwise name a folder below whatever the current one is.
std::optional<std::filesystem::path> user_data_root() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && std::filesystem::path(data_home).is_absolute()) return data_home;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  std::optional<std::filesystem::path> root = user_data_root();
  if (!root) return Failure{"unknown path"};
  return *root / identifier;
}

}  // namespace velmo::platform
