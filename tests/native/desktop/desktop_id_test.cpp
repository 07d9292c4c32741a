// The desktop id file: read and trimmed when usable, else written once with
// the fallback; and where the application's data folder is.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/data_dir.h"
#include "platform/desktop_id.h"
#include "test_support.h"

namespace velmo {
namespace {

using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

// Drives get_or_create_desktop_id through a table of starting files, and app_data_dir through a
// table of environments. A stored-id case gets its own scratch folder, plants an old file if it
// has one, makes a single call and then compares the returned id, the file's bytes and, for a kept
// file, its time. Separate tests call twice with different fallbacks and provoke the two failure
// texts.
struct StoredIdCase {
  const char* name;
  std::optional<std::string> stored;  // desktop-id before the call; nullopt: no file, no folder
  std::string fallback;
  std::string expected_id;
  bool file_kept;  // false: the file now holds exactly the fallback
};

// In the row with Unicode blanks the literal is split before "desk", because a hex escape would go
// on to swallow the letters d and e as digits.
const StoredIdCase kStoredIdCases[] = {
    {"first start", std::nullopt, "desk-7f3a", "desk-7f3a", false},
    {"id with blanks and a line feed", "  desk-1234 \n", "desk-new", "desk-1234", true},
    {"stored id wins over another fallback", "desk-first", "desk-second", "desk-first", true},
    {"id with unicode blanks", "\xE2\x80\x83" "desk-\xC3\xA9" "\xC2\xA0\n", "desk-new", "desk-\xC3\xA9", true},
    {"whitespace only", " \t\r\n ", "desk-new", "desk-new", false},
    {"empty file", "", "desk-new", "desk-new", false},
    {"not UTF-8", "desk-\xFF\xFE", "desk-new", "desk-new", false},
    {"empty fallback is stored as it is", std::nullopt, "", "", false},
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name in place
// of its raw bytes.
void PrintTo(const StoredIdCase& c, std::ostream* out) { *out << c.name; }

class StoredId : public testing::TestWithParam<StoredIdCase> {};

TEST_P(StoredId, ReadsTrimmedOrWritesTheFallbackOnce) {
  const StoredIdCase& c = GetParam();
  ScratchDir scratch;
  // Neither "share" nor the folder below it exists at a first start, so the call has to create
  // both levels.
  const auto folder = scratch.path() / "share" / "com.velmo.desktop";
  const auto file = folder / "desktop-id";
  // A time two days back exposes a rewrite: even writing the same bytes again would move the
  // file's time to now.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  if (c.stored) {
    std::filesystem::create_directories(folder);
    write_bytes(file, *c.stored);
    std::filesystem::last_write_time(file, old_time);
  }

  Result<std::string> id = platform::get_or_create_desktop_id(folder, c.fallback);

  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, c.expected_id);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  // Trimming applies to the returned id alone: "  desk-1234 \n" gives "desk-1234" while the file
  // keeps its blanks and line feed.
  if (c.file_kept) {
    EXPECT_EQ(read_bytes(file), *c.stored);
    EXPECT_EQ(std::filesystem::last_write_time(file), old_time);
  } else {
    EXPECT_EQ(read_bytes(file), c.fallback);
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopId, StoredId, testing::ValuesIn(kStoredIdCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Test names take letters, digits and underscores, so "not UTF-8"
                           // becomes "not_UTF_8".
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(DesktopId, ASecondCallKeepsTheFirstId) {
  ScratchDir scratch;
  const auto folder = scratch.path() / "com.velmo.desktop";
  // The first call creates the file and the second must read it, so "desk-two" is neither returned
  // nor written.
  ASSERT_EQ(*platform::get_or_create_desktop_id(folder, "desk-one"), "desk-one");
  EXPECT_EQ(*platform::get_or_create_desktop_id(folder, "desk-two"), "desk-one");
  EXPECT_EQ(read_bytes(folder / "desktop-id"), "desk-one");
}

// Run as root, permissions stop nothing, so the failures come from a file
// standing where a folder must be, and a folder where the file must be.
TEST(DesktopId, UnwritablePlacesGiveTheFailureTexts) {
  ScratchDir scratch;
  write_bytes(scratch.path() / "blocker", "not a folder");
  // The parent of the wanted folder is a regular file, so creating the folder fails before the id
  // file comes into play.
  Result<std::string> no_folder =
      platform::get_or_create_desktop_id(scratch.path() / "blocker" / "com.velmo.desktop", "desk-x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "create dir: Not a directory");

  const auto folder = scratch.path() / "com.velmo.desktop";
  // A folder cannot be read as an id, yet the expected text names the write: failing to read does
  // not end the call, failing to write does.
  std::filesystem::create_directories(folder / "desktop-id");
  Result<std::string> no_file = platform::get_or_create_desktop_id(folder, "desk-x");
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error(), "write file: Is a directory");
}

struct DataDirCase {
  const char* name;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // nullopt: "unknown path"
};

// Only an absolute XDG_DATA_HOME counts. Unset, empty or relative, as "data" is, it gives way to
// .local/share under HOME, and an empty HOME fails just as a missing one does.
TEST(AppDataDir, FollowsTheXdgDataFolderThenHome) {
  const DataDirCase cases[] = {
      {"XDG_DATA_HOME wins", "/srv/data", "/home/ana", "/srv/data/com.velmo.desktop"},
      {"HOME when XDG_DATA_HOME is unset", std::nullopt, "/home/ana", "/home/ana/.local/share/com.velmo.desktop"},
      {"HOME when XDG_DATA_HOME is empty", "", "/home/ana", "/home/ana/.local/share/com.velmo.desktop"},
      {"a relative XDG_DATA_HOME is ignored", "data", "/home/ana", "/home/ana/.local/share/com.velmo.desktop"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME only", std::nullopt, "", std::nullopt},
  };
  for (const DataDirCase& c : cases) {
    // Both variables are set up for each case, so the values of the machine running the test
    // cannot decide a result.
    test::ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    Result<std::filesystem::path> folder = platform::app_data_dir("com.velmo.desktop");
    if (c.expected) {
      ASSERT_TRUE(folder.ok()) << c.name << ": " << folder.error();
      EXPECT_EQ(folder->string(), *c.expected) << c.name;
    } else {
      ASSERT_FALSE(folder.ok()) << c.name;
      EXPECT_EQ(folder.error(), "unknown path") << c.name;
    }
  }
}

}  // namespace
}  // namespace velmo
