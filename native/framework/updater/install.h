#pragma once
// Puts a verified package in place of the program file without a moment in
// which the path holds a partial file: a temporary file beside it with the
// program's mode, flushed, renamed over it, and the folder flushed.
#include <string>
#include <string_view>
#include <variant>

#include "framework/result.h"

namespace velmo::updater {

// On failure the temporary file is gone and the program file is untouched.
// Succeeds once the rename is done, even when the folder cannot be flushed.
Result<std::monostate> replace_program_file(const std::string& program_path, std::string_view contents);

// A new, empty file in the folder, open for writing and closed on exec; its
// path is written into `path`.
Result<int> create_update_file(const std::string& folder, std::string& path);

}  // namespace velmo::updater
