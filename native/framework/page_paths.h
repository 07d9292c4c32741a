#pragma once
// File names on their way to the page. A file name is bytes, a string in the
// page is text: bytes that are not UTF-8 become U+FFFD, so that writing the
// answer or event out can never fail on a file name.
#include <string>
#include <vector>

#include "framework/json.h"

namespace velmo {

std::string path_for_page(const std::string& file_name);

// Each file name made text for the page, in order.
Json paths_for_page(const std::vector<std::string>& file_names);

// The `paths` of a file drop: the local files among the dropped URIs, in order.
Json dropped_paths(const std::vector<std::string>& uris);

// The file dialog's answer: null when nothing was chosen, else the first path,
// or every path when several may be chosen.
Json dialog_answer(const std::vector<std::string>& chosen, bool multiple);

// The folder the file dialog opens in: the options' `defaultPath` when it names
// a folder, else the home folder. Left to itself the dialog opens on its list of
// recent files, where a typed path does nothing.
std::string dialog_start_folder(const Json& options, const std::string& home);

}  // namespace velmo
