#include "framework/url_rule.h"

#include <array>
#include <string_view>

namespace velmo {

namespace {

bool is_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool ends_line(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// A plain scan rather than a regular expression: links in answers can be tens
// of thousands of characters long, and a backtracking matcher recurses once per
// character.
bool url_allowed_to_open(const std::string& url) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http://", "https://"};
  const std::string_view text(url);
  for (const std::string_view scheme : kSchemes) {
    if (!text.starts_with(scheme)) continue;
    const std::size_t at = scheme.size();
    return text.size() > at + 1 && is_word_character(text[at]) && !ends_line(text[at + 1]);
  }
  return false;
}

}  // namespace velmo
