/*
 * Reads a descriptor to its end in chunks, whether passed in or opened here from a path, and
 * closes it on success and on a read failure alike.
 */
#include "runner/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "runner/text.h"

namespace velmo::runner {

Result<std::string> read_to_end(int fd) {
  std::string content;
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Failure{system_error_text(error)};
    }
    content.append(chunk.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

Result<std::string> read_whole_file(const std::string& path) {
  // c_str() would be cut at the NUL, so open would act on a shorter path.
  if (path.find('\0') != std::string::npos) return Failure{system_error_text(EINVAL)};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{system_error_text(errno)};
  return read_to_end(fd);
}

}  // namespace velmo::runner
