#pragma once
// HTTP status codes with their standard reason phrases.
#include <string>

namespace velmo::runner {

// "401 Unauthorized"; "<unknown status code>" in place of a phrase the code lacks.
std::string status_text(long code);

}  // namespace velmo::runner
