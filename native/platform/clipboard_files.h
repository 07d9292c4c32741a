#pragma once
// Files that another program has put on the clipboard.
#include <string>
#include <string_view>
#include <vector>

namespace velmo::platform {

// Local paths of the files on the clipboard, in clipboard order; empty when
// the clipboard holds no files. Main thread only: it waits for the owner.
std::vector<std::string> clipboard_file_paths();

// Local paths of the file:// URIs in a URI list (one per line, "#" comments
// and a leading "copy"/"cut" line of file managers allowed).
std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list);

}  // namespace velmo::platform
