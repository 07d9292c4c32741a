#pragma once
// The default nlohmann object keeps member names in ascending byte order,
// which is the order every streamed event is written in.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo {
using Json = nlohmann::json;

// JSON from outside (the page's command bodies, Claude Code's stream lines)
// is taken only up to this nesting depth: copying a value or writing it out
// recurses once per level, and a value nested a hundred thousand levels deep
// would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether the arrays and objects in the text nest no deeper than `limit`.
// A linear scan that skips strings, so it is safe to ask before parsing.
inline bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        for (++at; at < text.size() && text[at] != '"'; ++at) {
          if (text[at] == '\\') ++at;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// Parses JSON from outside without exceptions: a discarded value when the
// text is not JSON or nests deeper than kMaxJsonDepth.
inline Json parse_outside_json(std::string_view text) {
  if (!json_nesting_within(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace velmo
