/*
 * Copies a text into an anonymous in-memory file and rewinds it, with the descriptor owned by the
 * returned object.
 */
#include "runner/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "runner/text.h"

namespace velmo::runner {

Result<MemoryFile> MemoryFile::holding(std::string_view text) {
  const int fd = ::memfd_create("velmo-text", MFD_CLOEXEC);
  if (fd < 0) return Failure{system_error_text(errno)};
  // Owns the descriptor from here on, so the early failure returns below close it too.
  MemoryFile file(fd);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Failure{system_error_text(errno)};
    // A write may take only part of the text; the loop continues with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // The child shares this offset when the file is its standard input.
  if (::lseek(fd, 0, SEEK_SET) != 0) return Failure{system_error_text(errno)};
  return file;
}

MemoryFile::~MemoryFile() {
  // A moved-from object holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmo::runner
