#pragma once
// The bytes that the page sends with a command call (an argument that is a
// Blob in the page). A script message carries only JSON-like values, and bytes
// written out as numbers or text cost many times their size on both sides: the
// page sends them ahead of the call instead, piece by piece and in order, each
// piece its own request to the app origin, and the call names them.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "byte_sizes.h"

namespace velmo {

class CallBytes {
 public:
  explicit CallBytes(std::uint64_t max_total = kMaxCallBytes) : max_total_(max_total) {}

  // Takes the piece that `where` names: "<id>/<total size>/<index>". The
  // first piece makes room for the whole; each piece must be the next one,
  // of the size its place asks for. Any other piece drops what came before
  // under the id. Gives the failure text, or nothing when the piece was kept.
  std::optional<std::string> keep_piece(std::string_view where, std::span<const std::uint8_t> piece);
  // Drops the bytes under the id that begins `where`: a send that failed or
  // was given up.
  void drop(std::string_view where);
  // Hands the bytes over, once, when every piece has come; bytes that are
  // still incomplete are dropped.
  std::optional<Bytes> take(std::string_view id);
  // The page that sent them is gone.
  void clear();

 private:
  struct Incoming {
    Bytes bytes;
    std::uint64_t total = 0;
    std::uint64_t next_piece = 0;
  };
  std::optional<std::string> append(Incoming& incoming, std::uint64_t index, std::span<const std::uint8_t> piece) const;

  const std::uint64_t max_total_;
  std::mutex mutex_;
  std::map<std::string, Incoming, std::less<>> incoming_;  // by id
};

// The text form bytes sent ahead of a call take as its argument: "__BYTES__:<id>".
inline constexpr std::string_view kCallBytesPrefix = "__BYTES__:";

}  // namespace velmo
