#include "shell/system_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "framework/byte_sizes.h"
#include "runner/child_process.h"
#include "runner/files.h"
#include "runner/text.h"

namespace velmo::shell {
namespace {

using runner::system_error_text;

// Folders of keys and credentials, refused wherever they appear in a real path.
constexpr const char* kDeniedNames[] = {".ssh", ".gnupg", ".aws", "Keychain", ".credentials"};

std::optional<std::string> denied_name_in(const std::string& real_path) {
  for (const char* denied : kDeniedNames) {
    if (real_path.find(denied) != std::string::npos) return std::string("Access denied: cannot read from ") + denied;
  }
  return std::nullopt;
}

std::optional<std::string> hostname_output() {
  Result<runner::Child> child = runner::spawn_child({"hostname", {}, std::nullopt, {}, true});
  if (!child) return std::nullopt;
  std::thread drain_stderr([fd = child->stderr_fd] { (void)runner::read_to_end(fd); });
  Result<std::string> output = runner::read_to_end(child->stdout_fd);
  drain_stderr.join();
  (void)runner::wait_for_exit(child->pid);
  return output ? *output : std::string();
}

Result<std::monostate> write_all(int fd, const Bytes& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure{system_error_text(errno)};
    written += static_cast<std::size_t>(count);
  }
  return std::monostate{};
}

// Opens the attachment folder, made on first use. The temporary folder is
// shared with every local user, who could plant a link or a folder of their
// own under the name: only a real folder of this user's that no one else may
// enter is taken.
Result<int> open_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Failure{system_error_text(errno)};
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failure{system_error_text(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    return Failure{path + " is not a folder private to this user"};
  }
  return fd;
}

// Creates or replaces the file in the folder, never through a link.
Result<std::monostate> write_file(int folder, const std::string& name, const Bytes& data) {
  if (name.find('\0') != std::string::npos) return Failure{system_error_text(EINVAL)};
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{system_error_text(errno)};
  Result<std::monostate> written = write_all(fd, data);
  const bool closed = ::close(fd) == 0;
  if (!written) return written;
  if (!closed) return Failure{system_error_text(errno)};
  return written;
}

Result<std::string> canonical_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Failure{system_error_text(EINVAL)};
  std::array<char, PATH_MAX> resolved;
  if (!::realpath(path.c_str(), resolved.data())) return Failure{system_error_text(errno)};
  return std::string(resolved.data());
}

// Where the kernel says the descriptor's file is: already canonical, so the
// path is not walked again (a rename meanwhile could lead elsewhere). A file
// removed since it was opened has no path left: the kernel's answer then ends
// in " (deleted)", which a file that is still there may also be named.
Result<std::string> path_of_descriptor(int fd) {
  const std::string handle = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, PATH_MAX + 1> target;
  const ssize_t length = ::readlink(handle.c_str(), target.data(), target.size());
  if (length < 0) return Failure{system_error_text(errno)};
  if (static_cast<std::size_t>(length) == target.size()) return Failure{system_error_text(ENAMETOOLONG)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{system_error_text(errno)};
  std::string path(target.data(), static_cast<std::size_t>(length));
  if (!path.starts_with('/') || info.st_nlink == 0) return Failure{system_error_text(ENOENT)};
  return path;
}

// Opens nothing that could block or have effects of its own (a FIFO, a
// device): the path is only located, then judged by the real path and the
// kind of what was found, then that same object is opened for reading.
// Every real path lies inside the root, whose folder text is empty.
Result<int> open_regular_file_inside(const std::string& path, const std::string& real_folder) {
  if (path.find('\0') != std::string::npos) return Failure{"Invalid path '" + path + "': " + system_error_text(EINVAL)};
  const int located = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (located < 0) return Failure{"Invalid path '" + path + "': " + system_error_text(errno)};
  const std::string handle = "/proc/self/fd/" + std::to_string(located);
  Result<std::string> real = path_of_descriptor(located);
  struct stat found {};
  const bool stated = ::fstat(located, &found) == 0;
  const int opened = stated && S_ISREG(found.st_mode) ? ::open(handle.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  const int open_error = errno;
  ::close(located);
  const auto refuse = [opened](std::string text) -> Result<int> {
    if (opened >= 0) ::close(opened);
    return Failure{std::move(text)};
  };
  if (!real) return refuse("Invalid path '" + path + "': " + real.error());
  if (!real->starts_with(real_folder + "/")) {
    return refuse("Access denied: " + path + " lies outside the project folder " + real_folder);
  }
  if (auto denied = denied_name_in(*real)) return refuse(*denied);
  if (!stated || !S_ISREG(found.st_mode)) return refuse("Failed to read file: " + path + " is not a regular file");
  if (opened < 0) return refuse("Failed to read file: " + system_error_text(open_error));
  return opened;
}

Result<Bytes> read_bounded(int fd, const std::string& path) {
  const std::string too_large = "Failed to read file: " + path + " is larger than " + size_text(kMaxPackageBytes);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{"Failed to read file: " + system_error_text(errno)};
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPackageBytes) return Failure{too_large};
  Bytes content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count == 0) return content;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure{"Failed to read file: " + system_error_text(errno)};
    // A file that grows while it is read is held to the same bound.
    if (content.size() + static_cast<std::size_t>(count) > kMaxPackageBytes) return Failure{too_large};
    content.insert(content.end(), chunk.data(), chunk.data() + count);
  }
}

// The file's bytes as a binary answer, which the page receives whole as bytes.
Result<Json> read_regular_file_inside(const std::string& path, const std::string& real_folder) {
  Result<int> fd = open_regular_file_inside(path, real_folder);
  if (!fd) return Failure{fd.error()};
  Result<Bytes> content = read_bounded(*fd, path);
  ::close(*fd);
  if (!content) return Failure{content.error()};
  return Json::binary(std::move(*content));
}

}  // namespace

std::string temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::string attachment_folder() {
  std::string folder = temp_folder();
  if (!folder.ends_with('/')) folder += '/';
  return folder + "velmo-" + std::to_string(::geteuid());
}

Json get_system_info() {
  const std::optional<std::string> output = hostname_output();
  const std::string hostname = output ? std::string(runner::trim_unicode_whitespace(runner::to_utf8_lossy(*output)))
                                      : std::string("unknown");
  return {{"os", "linux"}, {"hostname", hostname}};
}

Result<std::string> write_temp_file(const std::string& file_name, const Bytes& data) {
  for (const char* traversal : {"..", "/", "\\"}) {
    if (file_name.find(traversal) != std::string::npos) return Failure{"Invalid file name: path traversal not allowed"};
  }
  const std::string folder_path = attachment_folder();
  Result<int> folder = open_private_folder(folder_path);
  if (!folder) return Failure{"Failed to write temp file: " + folder.error()};
  Result<std::monostate> written = write_file(*folder, file_name, data);
  ::close(*folder);
  if (!written) return Failure{"Failed to write temp file: " + written.error()};
  return runner::to_utf8_lossy(folder_path + "/" + file_name);
}

Result<Json> read_file_bytes(const std::string& path) { return read_regular_file_inside(path, std::string()); }

Result<Json> read_file_bytes(const std::string& path, const std::string& folder) {
  Result<std::string> real_folder = canonical_path(folder);
  if (!real_folder) return Failure{"Invalid path '" + folder + "': " + real_folder.error()};
  return read_regular_file_inside(path, *real_folder == "/" ? std::string() : *real_folder);
}

void get_system_info_command(Invoke& invoke) { invoke.resolve(get_system_info()); }

void write_temp_file_command(Invoke& invoke) {
  Result<std::string> file_name = invoke.text("fileName");
  if (!file_name) return invoke.reject(file_name.error());
  Result<Bytes> data = invoke.bytes("data");
  if (!data) return invoke.reject(data.error());
  Result<std::string> path = write_temp_file(*file_name, *data);
  if (!path) return invoke.reject(path.error());
  invoke.resolve(*path);
}

void read_file_bytes_command(Invoke& invoke) {
  Result<std::string> path = invoke.text("path");
  if (!path) return invoke.reject(path.error());
  Result<std::optional<std::string>> folder = invoke.optional_text("folder");
  if (!folder) return invoke.reject(folder.error());
  invoke.answer(*folder ? read_file_bytes(*path, **folder) : read_file_bytes(*path));
}

}  // namespace velmo::shell
