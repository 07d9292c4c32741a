#pragma once
#include <string>

namespace velmo::shell {

// The program file as resolved when the process started. An update renames a
// new file over this path, after which /proc/self/exe names the old, deleted
// file; the relaunch and the install both use this path instead.
const std::string& program_path();

}  // namespace velmo::shell
