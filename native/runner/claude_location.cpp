/*
 * Derives the paths of the Claude Code program and its credentials from HOME, and looks for the
 * program on disk. Nothing is cached: each call reads the environment again and tests the
 * candidates in order, so a later call notices a changed HOME or a new install.
 */
#include "runner/claude_location.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "runner/text.h"

namespace velmo::runner {
namespace {

std::optional<std::string> usable_home() {
  const char* home = std::getenv("HOME");
  if (!home || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string home_folder() { return usable_home().value_or("/home/user"); }

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> claude_executable_candidates() {
  return {home_folder() + "/.local/bin/claude", "claude"};
}

std::string find_claude_executable() {
  const std::vector<std::string> candidates = claude_executable_candidates();
  // The list is never empty, so front() is valid; the fallback gives a failed start a concrete
  // path to name.
  return first_existing(candidates).value_or(candidates.front());
}

Json check_claude() {
  const std::optional<std::string> found = first_existing(claude_executable_candidates());
  // No fallback here, unlike find_claude_executable: null tells the caller that no candidate
  // exists.
  return {{"installed", found.has_value()}, {"path", found ? Json(*found) : Json(nullptr)}};
}

std::string claude_credentials_path() { return usable_home().value_or("") + "/.claude/.credentials.json"; }

}  // namespace velmo::runner
