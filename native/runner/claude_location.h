#pragma once
// Where Claude Code and its credentials live for the current user.
#include <string>
#include <vector>

#include "framework/json.h"

namespace velmo::runner {

// $HOME, or "/home/user" when HOME is unset or not valid UTF-8.
std::string home_folder();

// $HOME/.local/bin/claude, then the bare name "claude"; built at every call.
std::vector<std::string> claude_executable_candidates();

// The first candidate that exists, else the first candidate.
std::string find_claude_executable();

// {"installed": bool, "path": the candidate found or null}.
Json check_claude();

// $HOME/.claude/.credentials.json, with an empty text for an unusable HOME.
std::string claude_credentials_path();

// Whether a file-system entry of any kind exists at the path (links followed).
bool path_exists(const std::string& path);

}  // namespace velmo::runner
