#pragma once
// Claude Code's stream output, one JSON line at a time, turned into the run
// events the page renders. Pure: no process, no channel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace velmo::runner {

// What a run remembers from the lines it has seen so far.
struct RunTally {
  std::string final_text;
  bool is_error = false;
};

// The events of one standard-output line, in send order; updates the tally
// from result lines. Lines that are blank, not JSON or of no known type give
// nothing.
std::vector<Json> parse_stream_line(std::string_view line, RunTally& tally);

// The warning for one trimmed, non-empty standard-error line; JSON printed on
// standard error is kept for the exit text but not shown as a warning.
std::optional<Json> stderr_warning(std::string_view trimmed_line);

}  // namespace velmo::runner
