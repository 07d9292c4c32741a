// File names reach the page as text, from a file drop and from the file
// dialog: bytes that are not UTF-8 become U+FFFD, so that writing the event or
// the answer out never fails.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmo
