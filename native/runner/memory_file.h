#pragma once
// Text handed to a child as a file that lives only in memory: a prompt of
// any size fits where one command-line argument would not, and nothing of it
// is left on disk.
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmo::runner {

class MemoryFile {
 public:
  // Holds the text, read from its start; the system's description on failure.
  static Result<MemoryFile> holding(std::string_view text);
  MemoryFile(MemoryFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MemoryFile& operator=(MemoryFile&&) = delete;
  MemoryFile(const MemoryFile&) = delete;
  ~MemoryFile();

  // Close-on-exec: only a child that is given it explicitly sees it.
  int fd() const { return fd_; }

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmo::runner
