#pragma once
// The user's Anthropic API key in the desktop's protected credential store,
// one entry for the program.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/result.h"

namespace velmo::platform {

inline constexpr const char* kApiKeySchemaName = "com.velmo.desktop.ApiKey";

// The failure's description when the system keyring stayed locked: the page
// tells the user in their language.
inline constexpr const char* kKeyringLocked = "the keyring is locked";

// Failures carry the store's description, never the key; a key holding a NUL
// is refused before the store is asked.
Result<std::monostate> store_api_key(std::string_view api_key);
Result<std::optional<std::string>> load_api_key();

}  // namespace velmo::platform
