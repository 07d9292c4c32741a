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

}  // namespace velmo::runner
