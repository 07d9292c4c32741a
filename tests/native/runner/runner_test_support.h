#pragma once
// Fixtures shared by the runner tests: a private HOME with the fake claude
// installed, a channel sink that records events, and scoped environment.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/channel.h"

namespace velmo::test {

namespace fs = std::filesystem;

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "velmo-runner-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file's bytes, "" when it cannot be read: a process's file under /proc
// fails to read once the process has ended, which on a busy machine happens
// while the processes are looked through.
inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  try {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

// Waits up to 20 s for a condition that a child or thread makes true, asking
// again after each pause.
template <class Condition>
bool eventually(Condition condition, std::chrono::microseconds pause = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// A process's start time in clock ticks since boot, or nullopt when no
// process of that id is left running (gone, or ended and not reaped yet).
inline std::optional<unsigned long long> running_since(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string state, field;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  // Fields 4 to 21 of the line, then the start time (22).
  for (int skipped = 0; skipped < 18; ++skipped) fields >> field;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// True once the process that ran under the id since `start` has ended; an
// unrelated process that was given the id since does not count.
inline bool has_ended(pid_t pid, unsigned long long start) { return running_since(pid) != start; }

// Keeps every event a run sends, as text and parsed.
class RecordingSink : public ChannelSink {
 public:
  bool deliver(std::uint64_t, std::string event_json) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(event_json));
    return true;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<Json> events() {
    std::vector<Json> parsed;
    for (const std::string& text : texts()) parsed.push_back(Json::parse(text));
    return parsed;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A sink whose page is gone: every send fails.
class GoneSink : public ChannelSink {
 public:
  bool deliver(std::uint64_t, std::string) override { return false; }
};

// A private HOME whose ~/.local/bin/claude is the scriptable fake, with the
// script path exported for the fake to read.
class FakeClaudeHome {
 public:
  FakeClaudeHome() : home_env_("HOME", dir_.path().string()), script_env_("FAKE_CLAUDE_SCRIPT", dir_ / "script") {
    fs::create_directories(dir_.path() / ".local/bin");
    fs::create_symlink(FAKE_CLAUDE_PATH, dir_.path() / ".local/bin/claude");
    fs::create_directories(dir_.path() / "work");
  }

  void script(const std::string& text) { write_file(dir_ / "script", text); }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string root() const { return dir_.path().string(); }
  std::string claude() const { return dir_ / ".local/bin/claude"; }
  std::string work() const { return dir_ / "work"; }

 private:
  ScratchDir dir_;
  ScopedEnv home_env_;
  ScopedEnv script_env_;
};

}  // namespace velmo::test
