// Where Claude Code is looked for, and the installation check.
#include <gtest/gtest.h>

#include "runner/claude_location.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
namespace fs = std::filesystem;

// The current folder belongs to the whole process, so the old one is read before the switch and
// restored at scope end, even when a fatal assertion returns early.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

Json installed_at(const std::string& path) { return {{"installed", true}, {"path", path}}; }
const Json kNotInstalled = {{"installed", false}, {"path", nullptr}};

TEST(ClaudeLocation, CandidatesFollowHome) {
  {
    ScopedEnv home("HOME", "/srv/someone");
    EXPECT_EQ(claude_executable_candidates(), (std::vector<std::string>{"/srv/someone/.local/bin/claude", "claude"}));
  }
  {
    // An empty HOME counts as set, so the path starts at the root.
    ScopedEnv home("HOME", "");
    EXPECT_EQ(claude_executable_candidates().front(), "/.local/bin/claude");
  }
  // An unset HOME and one that is not UTF-8 (the byte 0xff never occurs in UTF-8) share the fixed
  // fallback folder.
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("/home/\xff")}) {
    ScopedEnv home("HOME", unusable);
    EXPECT_EQ(claude_executable_candidates(), (std::vector<std::string>{"/home/user/.local/bin/claude", "claude"}));
  }
}

TEST(ClaudeLocation, ProbesTheCandidatesInOrder) {
  struct Case {
    const char* name;
    bool in_home;
    bool in_cwd;
    // Has an effect only together with in_home.
    bool home_entry_is_folder;
    bool only_on_path;
    bool dangling_link;
    Json expected;  // "$HOME" in a path stands for the scratch home
  } cases[] = {
      {"nothing anywhere", false, false, false, false, false, kNotInstalled},
      {"both: home wins", true, true, false, false, false, installed_at("$HOME/.local/bin/claude")},
      {"only in the current folder", false, true, false, false, false, installed_at("claude")},
      {"a folder counts", true, false, true, false, false, installed_at("$HOME/.local/bin/claude")},
      {"PATH is not searched", false, false, false, true, false, kNotInstalled},
      {"a dangling link is not there", false, false, false, false, true, kNotInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir home, cwd, path_folder;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv path_env("PATH", path_folder.path().string() + ":/usr/bin:/bin");
    // Declared after the scratch folders, so it is destroyed first and the process has left cwd
    // before that folder's object goes away.
    ScopedCwd in(cwd.path());
    const fs::path home_claude = home.path() / ".local/bin/claude";
    fs::create_directories(home_claude.parent_path());
    if (c.in_home && c.home_entry_is_folder) fs::create_directory(home_claude);
    if (c.in_home && !c.home_entry_is_folder) test::write_file(home_claude, "#!/bin/sh\n");
    if (c.in_cwd) test::write_file(cwd.path() / "claude", "#!/bin/sh\n");
    if (c.only_on_path) test::write_file(path_folder.path() / "claude", "#!/bin/sh\n");
    // The target is never created: the link itself exists, but following it finds nothing.
    if (c.dangling_link) fs::create_symlink(home.path() / "missing", home_claude);

    Json expected = c.expected;
    if (expected["path"].is_string()) {
      std::string path = expected["path"];
      // Drops the five characters of "$HOME": "$HOME/.local/bin/claude" becomes the scratch home
      // followed by "/.local/bin/claude".
      if (path.starts_with("$HOME")) expected["path"] = home.path().string() + path.substr(5);
    }
    EXPECT_EQ(check_claude(), expected);
    // With nothing found, the two functions differ: check_claude gives a null path, while
    // find_claude_executable still names the first candidate, the one under HOME.
    EXPECT_EQ(find_claude_executable(), expected["installed"] ? expected["path"].get<std::string>() : home_claude.string());
  }
}

TEST(ClaudeLocation, CredentialsPathUsesAnEmptyHomeWhenUnusable) {
  {
    ScopedEnv home("HOME", "/srv/someone");
    EXPECT_EQ(claude_credentials_path(), "/srv/someone/.claude/.credentials.json");
  }
  // Unlike the candidates above, an unset HOME gives an empty prefix here, not /home/user.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(claude_credentials_path(), "/.claude/.credentials.json");
}

}  // namespace
}  // namespace velmo::runner
