#pragma once
// Reads a child's pipe one UTF-8 line at a time through a fixed buffer.
#include <array>
#include <optional>
#include <string>

#include "framework/result.h"

namespace velmo::runner {

inline constexpr std::size_t kLineBufferSize = 8192;

class LineReader {
 public:
  // Takes ownership of the descriptor and closes it when destroyed.
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed and one carriage return before it;
  // nullopt at the end of the stream. A line that is not valid UTF-8 fails
  // with "stream did not contain valid UTF-8".
  Result<std::optional<std::string>> next();

 private:
  // Refills the buffer; false at the end of the stream.
  Result<bool> fill();

  int fd_;
  std::array<char, kLineBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmo::runner
