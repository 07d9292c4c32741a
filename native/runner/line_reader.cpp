/*
 * Splits a descriptor's byte stream into lines. next() takes bytes from the buffer between start_
 * and end_ and calls fill() only once the two meet, so bytes after a line feed wait there for the
 * following call. A line longer than the buffer grows over several fills.
 */
#include "runner/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runner/text.h"

namespace velmo::runner {
namespace {

Result<std::optional<std::string>> finished_line(std::string line, bool ended_by_line_feed) {
  // Checked on the whole line, because one character's bytes may be split between two fills.
  if (!is_valid_utf8(line)) return Failure{"stream did not contain valid UTF-8"};
  if (ended_by_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace

LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> LineReader::fill() {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
    if (count >= 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(count);
      return count > 0;
    }
    if (errno != EINTR) return Failure{system_error_text(errno)};
  }
}

Result<std::optional<std::string>> LineReader::next() {
  std::string line;
  bool read_any = false;
  for (;;) {
    if (start_ == end_) {
      Result<bool> filled = fill();
      if (!filled) return Failure{filled.error()};
      if (!*filled) {
        // Text without a final line feed still counts as a line: "a\nb" gives "a", then "b", then
        // nullopt.
        if (!read_any) return std::optional<std::string>();
        return finished_line(std::move(line), false);
      }
    }
    const char* begin = buffer_.data() + start_;
    const auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t taken = line_feed ? static_cast<std::size_t>(line_feed - begin) : end_ - start_;
    line.append(begin, taken);
    read_any = true;
    start_ += taken;
    if (line_feed) {
      // Steps over the line feed, which was not counted in taken.
      ++start_;
      return finished_line(std::move(line), true);
    }
  }
}

}  // namespace velmo::runner
