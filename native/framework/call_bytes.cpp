/*
 * Collects the bytes of a call from pieces that arrive one by one, in a map keyed by id and
 * guarded by one mutex. keep_piece opens an entry with piece 0 and extends it with each following
 * one; take removes the entry and yields its bytes if the count is complete. A refused piece
 * discards what its id had gathered, so a sender has to begin again at piece 0. The failure texts
 * are returned, not thrown.
 */
#include "framework/call_bytes.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmo {

namespace {

// Ids are the page's random UUIDs: a bounded set of characters, never a path.
constexpr std::size_t kMaxIdLength = 64;

bool is_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

// The whole text must be digits: "12x", "+1", an empty part and a value beyond 64 bits all give
// nothing.
std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct PiecePlace {
  std::string_view id;
  std::uint64_t total;
  std::uint64_t index;
};

// Splits at each slash and wants exactly three parts, so "ab/10/0" is read as id "ab", total 10,
// index 0, while a missing or extra part fails. The id is a view into the argument and lives no
// longer than it.
std::optional<PiecePlace> piece_place(std::string_view where) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = where.find('/', start);
    parts.push_back(where.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 3 || !is_id(parts[0])) return std::nullopt;
  const std::optional<std::uint64_t> total = number(parts[1]);
  const std::optional<std::uint64_t> index = number(parts[2]);
  if (!total || !index) return std::nullopt;
  return PiecePlace{parts[0], *total, *index};
}

std::string_view id_of(std::string_view where) { return where.substr(0, where.find('/')); }

}  // namespace

std::optional<std::string> CallBytes::keep_piece(std::string_view where, std::span<const std::uint8_t> piece) {
  const std::optional<PiecePlace> place = piece_place(where);
  std::lock_guard lock(mutex_);
  if (!place) {
    incoming_.erase(std::string(id_of(where)));
    return "The bytes sent with a call went to an unknown place";
  }
  // Checked before the entry is made, because the reserve below allocates the announced total in
  // one go.
  if (place->total > max_total_) {
    incoming_.erase(std::string(place->id));
    return "The bytes sent with a call may be at most " + size_text(max_total_);
  }
  auto found = incoming_.find(place->id);
  // Only piece 0 may open an entry. When the id already has one, a repeated piece 0 falls through
  // to append, which refuses it as out of order.
  if (place->index == 0 && found == incoming_.end()) {
    found = incoming_.emplace(std::string(place->id), Incoming{}).first;
    found->second.total = place->total;
    found->second.bytes.reserve(place->total);
  }
  if (found == incoming_.end()) return "The bytes sent with a call came out of order";
  std::optional<std::string> refused = place->total == found->second.total
                                           ? append(found->second, place->index, piece)
                                           : "The bytes sent with a call changed their size";
  // After this, later pieces of the same send find no entry and are refused as well.
  if (refused) incoming_.erase(found);
  return refused;
}

// Works on an entry of the map, so the caller must hold the lock.
std::optional<std::string> CallBytes::append(Incoming& incoming, std::uint64_t index, std::span<const std::uint8_t> piece) const {
  if (index != incoming.next_piece || index >= bytes_piece_count(incoming.total)) {
    return "The bytes sent with a call came out of order";
  }
  // With 4 MiB pieces, a total of 10 MiB expects 4, 4 and 2 MiB; a total of 0 expects a single
  // empty piece. The index check above keeps the subtraction from going below zero.
  const std::uint64_t expected = std::min<std::uint64_t>(kBytesPieceSize, incoming.total - index * kBytesPieceSize);
  if (piece.size() != expected) return "A piece of the bytes sent with a call has the wrong size";
  incoming.bytes.insert(incoming.bytes.end(), piece.begin(), piece.end());
  ++incoming.next_piece;
  return std::nullopt;
}

void CallBytes::drop(std::string_view where) {
  std::lock_guard lock(mutex_);
  incoming_.erase(std::string(id_of(where)));
}

// The entry is removed before its completeness is known, so a call that comes too early loses the
// bytes, and a second take of the same id finds nothing.
std::optional<Bytes> CallBytes::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = incoming_.find(id);
  if (found == incoming_.end()) return std::nullopt;
  Incoming incoming = std::move(found->second);
  incoming_.erase(found);
  if (incoming.next_piece != bytes_piece_count(incoming.total)) return std::nullopt;
  return std::move(incoming.bytes);
}

void CallBytes::clear() {
  std::lock_guard lock(mutex_);
  incoming_.clear();
}

}  // namespace velmo
