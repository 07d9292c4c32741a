// System information, temporary files and whole-file reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include "runner_test_support.h"
#include "shell/system_commands.h"

namespace velmo::shell {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(SystemInfo, ReportsLinuxAndTheHostname) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(get_system_info(), (Json{{"os", "linux"}, {"hostname", name}}));
  ScratchDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(get_system_info(), (Json{{"os", "linux"}, {"hostname", "unknown"}}));
}

TEST(WriteTempFile, RefusesNamesThatLeaveTheFolder) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  for (const char* name : {"..", "a..b", "../escape", "x/y", "/abs", "x\\y", "..\\y", "trailing.."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_temp_file(name, {1, 2}).error(), "Invalid file name: path traversal not allowed");
  }
  EXPECT_TRUE(listing(temp.path()).empty());
}

TEST(WriteTempFile, WritesTheWholeContentUnderTheTemporaryFolder) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const std::string expected_path = (temp.path() / "velmo-img-1700000000000.png").string();
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"every byte value", [] { Bytes all; for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b)); return all; }()},
      {"shorter content replaces longer", {7, 7}},
      {"empty data makes an empty file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_temp_file("velmo-img-1700000000000.png", c.data).value(), expected_path);
    const std::string written = test::read_file(expected_path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), c.data);
  }
  EXPECT_EQ(listing(temp.path()), std::vector<std::string>{"velmo-img-1700000000000.png"});
}

TEST(WriteTempFile, ReportsTheSystemsReasonWhenTheWriteFails) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", (temp.path() / "missing").string());
  EXPECT_EQ(write_temp_file("a.png", {1}).error(), "Failed to write temp file: No such file or directory");
  ScopedEnv real_tmpdir("TMPDIR", temp.path().string());
  EXPECT_EQ(write_temp_file(std::string("a\0b", 3), {1}).error(), "Failed to write temp file: Invalid argument");
  EXPECT_EQ(write_temp_file("", {1}).error(), "Failed to write temp file: Is a directory");
  EXPECT_TRUE(listing(temp.path()).empty());
}

TEST(ReadFileBytes, RefusesCredentialFoldersByTheirCanonicalPath) {
  ScratchDir dir;
  for (const char* folder : {".ssh", ".aws/.ssh", ".gnupg", ".aws", "Library/Keychains", "cloud/.credentials", ".SSH"}) {
    test::write_file(dir.path() / folder / "secret", "s");
  }
  fs::create_symlink(dir.path() / ".ssh", dir.path() / "innocent");
  struct Case {
    std::string path;
    std::string rejects;  // empty: read
  } cases[] = {
      {".ssh/secret", "Access denied: cannot read from .ssh"},
      {".aws/.ssh/secret", "Access denied: cannot read from .ssh"},
      {".gnupg/secret", "Access denied: cannot read from .gnupg"},
      {".aws/secret", "Access denied: cannot read from .aws"},
      {"Library/Keychains/secret", "Access denied: cannot read from Keychain"},
      {"cloud/.credentials/secret", "Access denied: cannot read from .credentials"},
      {"innocent/secret", "Access denied: cannot read from .ssh"},
      {"cloud/../.ssh/secret", "Access denied: cannot read from .ssh"},
      {".SSH/secret", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Json> read = read_file_bytes((dir.path() / c.path).string());
    if (c.rejects.empty()) {
      EXPECT_EQ(read.value(), Json::array({115}));
    } else {
      EXPECT_EQ(read.ok() ? "read" : read.error(), c.rejects);
    }
  }
}

TEST(ReadFileBytes, ReadsBytesOrNamesTheFailure) {
  ScratchDir dir;
  test::write_file(dir.path() / "data.bin", std::string("\0\x01\xff", 3));
  test::write_file(dir.path() / "empty", "");
  const std::string missing = (dir.path() / "nope" / ".." / "missing.txt").string();
  EXPECT_EQ(read_file_bytes((dir.path() / "data.bin").string()).value(), Json::array({0, 1, 255}));
  EXPECT_EQ(read_file_bytes((dir.path() / "empty").string()).value(), Json::array());
  EXPECT_EQ(read_file_bytes(missing).error(), "Invalid path '" + missing + "': No such file or directory");
  EXPECT_EQ(read_file_bytes(dir.path().string()).error(), "Failed to read file: Is a directory");
}

}  // namespace
}  // namespace velmo::shell
