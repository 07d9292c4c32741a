/*
 * Finds the running program's own file once and keeps that answer for the life of the process.
 */
#include "shell/program_path.h"

#include <unistd.h>

#include <vector>

namespace velmo::shell {

const std::string& program_path() {
  static const std::string path = [] {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no ending NUL, so the length it returns sets the string's size.
    return length > 0 ? std::string(buffer.data(), length) : std::string("velmo");
  }();
  return path;
}

}  // namespace velmo::shell
