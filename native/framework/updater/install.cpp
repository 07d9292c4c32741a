#include "framework/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace velmo::updater {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<std::monostate> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Failure{system_error("Failed to write the update")};
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::monostate{};
}

Result<std::monostate> fill_temporary(int fd, std::string_view contents, mode_t mode) {
  if (Result<std::monostate> written = write_all(fd, contents); !written) return written;
  if (::fchmod(fd, mode & 07777) != 0) return Failure{system_error("Failed to set the update's mode")};
  if (::fsync(fd) != 0) return Failure{system_error("Failed to flush the update")};
  return std::monostate{};
}

// A rename is durable only once the folder's entry is on disk.
Result<std::monostate> flush_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure{system_error("Failed to open " + folder)};
  const int flushed = ::fsync(fd);
  ::close(fd);
  if (flushed != 0) return Failure{system_error("Failed to flush " + folder)};
  return std::monostate{};
}

}  // namespace

Result<std::monostate> replace_program_file(const std::string& program_path, std::string_view contents) {
  struct stat program {};
  if (::stat(program_path.c_str(), &program) != 0) return Failure{system_error("Failed to read " + program_path)};
  const std::string folder = std::filesystem::path(program_path).parent_path().string();
  std::string temporary;
  Result<int> created = create_update_file(folder, temporary);
  if (!created) return Failure{created.error()};
  const int fd = *created;
  Result<std::monostate> filled = fill_temporary(fd, contents, program.st_mode);
  if (::close(fd) != 0 && filled) filled = Failure{system_error("Failed to close the update file")};
  if (filled && ::rename(temporary.c_str(), program_path.c_str()) != 0) {
    filled = Failure{system_error("Failed to replace " + program_path)};
  }
  if (!filled) {
    ::unlink(temporary.c_str());
    return filled;
  }
  // The program file is replaced once the rename is done: a failed flush
  // only leaves the rename's durability to the file system, and is logged.
  if (Result<std::monostate> flushed = flush_folder(folder); !flushed) {
    std::cerr << "[Update] " << flushed.error() << std::endl;
  }
  return std::monostate{};
}

Result<int> create_update_file(const std::string& folder, std::string& path) {
  path = folder + "/.velmo-update-XXXXXX";
  // Close-on-exec: a child started meanwhile must not hold a way to write
  // the file that becomes the program.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Failure{system_error("Failed to create the update file in " + folder)};
  return fd;
}

}  // namespace velmo::updater
