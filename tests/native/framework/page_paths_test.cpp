// File names reach the page as text, from a file drop and from the file
// dialog: bytes that are not UTF-8 become U+FFFD, so that writing the event or
// the answer out never fails. The dialog opens in a folder, never on its recent list.
#include <gtest/gtest.h>

#include <cstdio>

#include "framework/page_paths.h"

namespace velmo {
namespace {

TEST(PagePaths, FileNamesThatAreNotUtf8ReachThePageAsText) {
  struct Case {
    const char* name;
    Json paths;
    std::string written;
  } cases[] = {
      {"dropped files", dropped_paths({"file:///tmp/caf%E9.png", "file:///tmp/b%C3%A9.png"}),
       R"(["/tmp/caf\uFFFD.png","/tmp/bé.png"])"},
      {"a drop keeps only files", dropped_paths({"https://example.com/a", "file:///srv/%FF%FE"}),
       R"(["/srv/\uFFFD\uFFFD"])"},
      {"the dialog's one file", dialog_answer({"/tmp/caf\xe9.png"}, false), R"("/tmp/caf\uFFFD.png")"},
      {"the dialog's files", dialog_answer({"/a/\xff", "/b/ok"}, true), R"(["/a/\uFFFD","/b/ok"])"},
      {"nothing chosen", dialog_answer({}, true), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.paths, Json::parse(c.written));
    EXPECT_NO_THROW(c.paths.dump());
  }
}

TEST(PagePaths, TheFileDialogOpensInTheGivenFolderOrElseAtHome) {
  const std::string home = "/home/someone";
  const std::string folder = ::testing::TempDir();
  const std::string file = folder + "/dialog-start-file";
  FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  struct Case {
    const char* name;
    Json options;
    std::string start;
  } cases[] = {
      {"an existing folder", {{"defaultPath", folder}}, folder},
      {"no default path", {{"directory", true}}, home},
      {"a folder that does not exist", {{"defaultPath", folder + "/no-such-folder"}}, home},
      {"a file, not a folder", {{"defaultPath", file}}, home},
      {"a relative path", {{"defaultPath", "."}}, home},
      {"a default path that is not text", {{"defaultPath", 7}}, home},
      {"options that are not an object", Json::array({folder}), home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dialog_start_folder(c.options, home), c.start);
  }
  std::remove(file.c_str());
}

}  // namespace
}  // namespace velmo
