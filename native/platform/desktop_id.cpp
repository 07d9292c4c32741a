/*
 * Gives back the id stored in the folder, or stores the fallback and gives that. A missing,
 * unreadable, blank or non-UTF-8 file is treated alike: the folder is created if needed and the
 * file is written anew, replacing what it held. Only a failure to create the folder or write the
 * file reaches the caller, with the failed step named.
 */
#include "platform/desktop_id.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace velmo::platform {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &bytes, &length, nullptr)) return std::nullopt;
  std::string content(bytes, length);
  g_free(bytes);
  return content;
}

// Trims Unicode whitespace at both ends; the text must be valid UTF-8.
std::string trim_utf8(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    // Steps back by whole characters: a space such as U+3000 takes three bytes, and a step of one
    // byte would land inside it.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::optional<std::string> usable_stored_id(const std::filesystem::path& file) {
  std::optional<std::string> content = read_whole_file(file);
  // Checked before trimming, because the GLib calls there expect valid UTF-8.
  if (!content || !g_utf8_validate(content->data(), static_cast<gssize>(content->size()), nullptr)) {
    return std::nullopt;
  }
  std::string id = trim_utf8(*content);
  if (id.empty()) return std::nullopt;
  return id;
}

// The result is the error text; nullopt means that the file was written.
std::optional<std::string> write_whole_file(const std::filesystem::path& file,
                                            const std::string& content) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return std::strerror(errno);
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  // Kept now, since the fclose below can change errno and has to run even after a failed write.
  const int write_errno = errno;
  // fclose flushes what is still buffered, so a full disk may show only here.
  const bool closed = std::fclose(out) == 0;
  if (!written) return std::strerror(write_errno);
  if (!closed) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

Result<std::string> get_or_create_desktop_id(const std::filesystem::path& folder,
                                             const std::string& fallback_id) {
  const std::filesystem::path file = folder / kDesktopIdFileName;
  if (std::optional<std::string> stored = usable_stored_id(file)) return *stored;

  std::error_code created;
  // The error_code form reports instead of throwing; a folder that already exists is no error.
  std::filesystem::create_directories(folder, created);
  if (created) return Failure{"create dir: " + created.message()};

  if (std::optional<std::string> failed = write_whole_file(file, fallback_id)) {
    return Failure{"write file: " + *failed};
  }
  return fallback_id;
}

}  // namespace velmo::platform
