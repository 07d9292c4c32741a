#pragma once
// Whole-file reads with the system's own failure descriptions.
#include <string>

#include "framework/result.h"

namespace velmo::runner {

// The file's bytes, or the system's description of why they could not be read.
Result<std::string> read_whole_file(const std::string& path);

// Everything left in the descriptor, which it then closes.
Result<std::string> read_to_end(int fd);

}  // namespace velmo::runner
