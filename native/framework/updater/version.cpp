/*
 * Cuts the text at its dots into exactly three numbers and gives up at the first part that breaks
 * the form: "1.0.10" becomes 1, 0 and 10.
 */
#include "framework/updater/version.h"

#include <charconv>

namespace velmo::updater {

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  for (std::size_t index = 0; index < version.parts.size(); ++index) {
    const std::size_t dot = text.find('.');
    const bool last = index + 1 == version.parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view number = last ? text : text.substr(0, dot);
    // Nine digits reach 999999999 at most, so the conversion cannot overflow.
    if (number.empty() || number.size() > 9) return std::nullopt;
    // "01" would compare as 1: one version, two spellings.
    if (number.size() > 1 && number.front() == '0') return std::nullopt;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), version.parts[index]);
    // from_chars stops at the first non-digit, so "3-rc" ends early and is refused.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (!last) text.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace velmo::updater
