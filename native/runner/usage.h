#pragma once
// Claude Code's sign-in state and the subscription's usage windows.
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace velmo::runner {

// {"authenticated": bool, "method": "subscription" | "api_key" | "none"}.
Json check_claude_auth();

// The OAuth access token held in the credentials file's text.
Result<std::string> access_token_from_credentials(std::string_view file_text);

struct UsageEndpoint {
  std::string api_base;  // scheme and host, without the path
  std::string ca_file;   // empty: the system's certificate store
};

// The usage endpoint's answer, unchanged.
Result<Json> get_usage(const UsageEndpoint& endpoint);
// With the build's API host.
Result<Json> get_usage();

// "401 Unauthorized"; "<unknown status code>" in place of a phrase the code lacks.
std::string status_text(long code);

// A JSON reader's failure, without the piece of input it had just read (which
// may be part of a secret).
std::string json_error_description(const std::exception& error);

}  // namespace velmo::runner
