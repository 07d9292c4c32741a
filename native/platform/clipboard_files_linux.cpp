/*
 * Turns the files on the GTK clipboard into local paths: the clipboard's owner is asked for each
 * target in turn, and the first that delivers any bytes is split into lines and converted. Both
 * formats go through file_paths_from_uri_list, which works on plain text and does not touch the
 * clipboard. Lines that name no local file are dropped, so the result can be shorter than the
 * list.
 */
#include "platform/clipboard_files.h"

#include <gtk/gtk.h>

#include <optional>

namespace velmo::platform {
namespace {

// Targets that carry files: the standard URI list, then the form that GNOME
// file managers offer for copy and cut.
constexpr const char* kFileTargets[] = {"text/uri-list", "x-special/gnome-copied-files"};

bool is_file_manager_verb(std::string_view line) { return line == "copy" || line == "cut"; }

// The list is split at "\n" only, so lines ending in "\r\n" still carry the "\r" here.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// A path only for file:// URIs of this machine (other schemes are refused); a URI naming another host
// does not name a local file.
std::optional<std::string> local_path_from_uri(std::string_view uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(std::string(uri).c_str(), &host, nullptr);
  const bool local_host = !host || g_ascii_strcasecmp(host, "localhost") == 0;
  std::optional<std::string> result;
  if (path && local_host) result = path;
  g_free(path);
  g_free(host);
  return result;
}

std::optional<std::string> clipboard_text_for(GtkClipboard* clipboard, const char* target) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (!data) return std::nullopt;
  std::optional<std::string> text;
  const gint length = gtk_selection_data_get_length(data);
  // An empty or failed answer (GTK gives a negative length) counts as no answer, so the caller
  // tries the next target.
  if (length > 0) {
    text.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                 static_cast<size_t>(length));
  }
  gtk_selection_data_free(data);
  return text;
}

}  // namespace

std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  bool first_line = true;
  while (!uri_list.empty()) {
    const size_t end = uri_list.find('\n');
    std::string_view line = trim_line_end(uri_list.substr(0, end));
    // A last line without a newline uses up the rest, which ends the loop.
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    const bool verb_line = first_line && is_file_manager_verb(line);
    first_line = false;
    if (line.empty() || line.front() == '#' || verb_line) continue;
    if (std::optional<std::string> path = local_path_from_uri(line)) paths.push_back(*path);
  }
  return paths;
}

std::vector<std::string> clipboard_file_paths() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  for (const char* target : kFileTargets) {
    if (std::optional<std::string> list = clipboard_text_for(clipboard, target)) {
      // The first target with data decides, even when none of its lines yields a path.
      return file_paths_from_uri_list(*list);
    }
  }
  return {};
}

}  // namespace velmo::platform
