/*
 * Turns file names and URIs from GTK into JSON the page can read, and settles what a file dialog
 * answers and where it opens. Names for the page go through path_for_page, since a Linux file name
 * may be any bytes while JSON text must be UTF-8.
 */
#include "framework/page_paths.h"

#include <glib.h>

namespace velmo {

// Invalid bytes become replacement characters, so such a path is fit for display but may no longer
// open the file.
std::string path_for_page(const std::string& file_name) {
  gchar* valid = g_utf8_make_valid(file_name.data(), static_cast<gssize>(file_name.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

Json paths_for_page(const std::vector<std::string>& file_names) {
  Json paths = Json::array();
  for (const std::string& name : file_names) paths.push_back(path_for_page(name));
  return paths;
}

Json dropped_paths(const std::vector<std::string>& uris) {
  Json paths = Json::array();
  for (const std::string& uri : uris) {
    // Null for a URI that is not a local file; it is skipped, and the others are kept.
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.push_back(path_for_page(path));
      g_free(path);
    }
  }
  return paths;
}

Json dialog_answer(const std::vector<std::string>& chosen, bool multiple) {
  // Without a choice the answer is null, even when multiple is set.
  if (chosen.empty()) return nullptr;
  return multiple ? paths_for_page(chosen) : Json(path_for_page(chosen.front()));
}

std::string dialog_start_folder(const Json& options, const std::string& home) {
  const auto given = options.find("defaultPath");
  if (given != options.end() && given->is_string()) {
    const std::string folder = given->get<std::string>();
    // A relative path or one that is not an existing folder falls back to home.
    if (g_path_is_absolute(folder.c_str()) && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return folder;
  }
  return home;
}

}  // namespace velmo
