// A stand-in for Claude Code whose behaviour a test writes as a script.
// The script's path comes from FAKE_CLAUDE_SCRIPT; one directive per line:
//   out TEXT         TEXT and a line feed on standard output
//   raw TEXT         TEXT alone on standard output
//   err TEXT         TEXT and a line feed on standard error
//   errraw TEXT      TEXT alone on standard error
//   record PATH      argv, working folder, pid and environment as JSON into PATH
//   sleep MS         pause
//   wait-for PATH    wait until PATH exists
//   hang             wait until killed
//   detach PATH      start `sleep 600` in a session of its own (as Claude Code
//                    starts its Bash tool); its id into PATH
//   ignore-term-for P ignore SIGTERM from here on when the prompt is P
//   flood PATH BYTES repeat PATH's content on standard output up to BYTES bytes
//   exit CODE        end with CODE (the script's end exits 0)
// TEXT understands \n \r \t \\ and \xHH; "{prompt}" in any line stands for
// the prompt: standard input when that is a file (as the runner gives it),
// else empty. The record holds it as "stdin", the file given as
// descriptor 3, if any, as "fd3", and what each descriptor open at the start
// leads to as "fds".
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') out += '\n';
    else if (next == 'r') out += '\r';
    else if (next == 't') out += '\t';
    else if (next == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += next;
  }
  return out;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) std::exit(120);
    done += static_cast<std::size_t>(count);
  }
}

std::string read_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "";
  std::string text;
  char chunk[65536];
  for (ssize_t count; (count = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

// Read before the script takes the descriptor's number.
std::string passed_file;
std::vector<std::string> open_files;

std::vector<std::string> descriptor_targets() {
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

void record(const std::string& path, int argc, char** argv) {
  nlohmann::json environment = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  nlohmann::json report = {{"argv", std::vector<std::string>(argv, argv + argc)},
                           {"cwd", std::filesystem::current_path().string()},
                           {"pid", ::getpid()},
                           {"env", environment},
                           {"stdin", read_descriptor(0)},
                           {"fd3", passed_file},
                           {"fds", open_files}};
  const std::string partial = path + ".part";
  std::ofstream(partial) << report.dump();
  std::filesystem::rename(partial, path);
}

void flood(const std::string& path, long long limit) {
  std::ifstream in(path, std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string block;
  while (block.size() < (1 << 20)) block += sample;
  long long written = 0;
  while (written + static_cast<long long>(block.size()) <= limit) {
    write_all(1, block);
    written += static_cast<long long>(block.size());
  }
  while (written + static_cast<long long>(sample.size()) <= limit) {
    write_all(1, sample);
    written += static_cast<long long>(sample.size());
  }
}

void detach(const std::string& path) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char sleep[] = "sleep";
  char seconds[] = "600";
  char* arguments[] = {sleep, seconds, nullptr};
  // Not on the run's pipes, as Claude Code's tools are not.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sleep", &actions, &attributes, arguments, environ) != 0) std::exit(121);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  const std::string partial = path + ".part";
  std::ofstream(partial) << pid;
  std::filesystem::rename(partial, path);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_files = descriptor_targets();
  passed_file = read_descriptor(3);
  const char* script_path = std::getenv("FAKE_CLAUDE_SCRIPT");
  if (!script_path) return 0;
  std::ifstream script(script_path);
  const std::string prompt = read_descriptor(0);
  std::string line;
  while (std::getline(script, line)) {
    replace_all(line, "{prompt}", prompt);
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "out") write_all(1, unescape(rest) + "\n");
    else if (verb == "raw") write_all(1, unescape(rest));
    else if (verb == "err") write_all(2, unescape(rest) + "\n");
    else if (verb == "errraw") write_all(2, unescape(rest));
    else if (verb == "record") record(rest, argc, argv);
    else if (verb == "detach") detach(rest);
    else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    else if (verb == "wait-for") {
      while (!std::filesystem::exists(rest)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (verb == "ignore-term-for") {
      if (rest == prompt) std::signal(SIGTERM, SIG_IGN);
    } else if (verb == "hang") {
      for (;;) ::pause();
    } else if (verb == "flood") {
      std::istringstream words(rest);
      std::string path;
      long long bytes = 0;
      words >> path >> bytes;
      flood(path, bytes);
    } else if (verb == "exit") return std::stoi(rest);
  }
  return 0;
}
