#pragma once
// Bounds on what is read whole into memory, and how a bound reads in a message.
#include <cstdint>
#include <string>

namespace velmo {

// An update package, and a file the page reads (it signs packages too).
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// "1 GiB", "1 MiB", "512 KiB", or bytes when no binary unit divides evenly.
inline std::string size_text(std::uint64_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
    const std::uint64_t size = 1ull << shift;
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + unit;
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace velmo
