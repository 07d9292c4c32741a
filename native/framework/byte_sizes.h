#pragma once
// Bytes held whole in memory: their type, their bounds, and how a bound reads in a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

using Bytes = std::vector<std::uint8_t>;

// An update package, and a file the page reads (it signs packages too).
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// The bytes that the page sends with one command call (a phone's attachment:
// its own bound is lower, this one keeps any call from filling the memory).
inline constexpr std::uint64_t kMaxCallBytes = 1ull << 30;

// Bytes cross between the page and the native side through the app origin in
// pieces of this size, one request each, so that neither side ever holds more
// than one piece besides the bytes themselves.
inline constexpr std::size_t kBytesPieceSize = 4 << 20;

// How many pieces bytes of that size go in: at least one, also for no bytes.
inline std::uint64_t bytes_piece_count(std::uint64_t size) {
  return size == 0 ? 1 : (size + kBytesPieceSize - 1) / kBytesPieceSize;
}

// "1 GiB", "1 MiB", "512 KiB", or bytes when no binary unit divides evenly.
inline std::string size_text(std::uint64_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
    const std::uint64_t size = 1ull << shift;
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + unit;
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace velmo
