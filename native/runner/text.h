#pragma once
// Text helpers shared by the runner's readers.
#include <string>
#include <string_view>

namespace velmo::runner {

bool is_valid_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// The text with each byte that does not belong to valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// A NUL would silently cut a C string short, so a child would get something else.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The operating system's description of an errno value.
std::string system_error_text(int error_number);

}  // namespace velmo::runner
