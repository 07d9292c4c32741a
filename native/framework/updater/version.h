#pragma once
// Release versions as the update feed and the build write them: three
// dot-separated numbers, compared number by number (1.0.10 is above 1.0.9).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::updater {

struct Version {
  std::array<std::uint64_t, 3> parts{};
  auto operator<=>(const Version&) const = default;
};

// nullopt for anything but "<major>.<minor>.<patch>" in decimal digits.
std::optional<Version> parse_version(std::string_view text);

}  // namespace velmo::updater
