// Which entries of a clipboard URI list become file paths.
#include <gtest/gtest.h>

#include "platform/clipboard_files.h"

namespace velmo {
namespace {

struct UriListCase {
  const char* name;
  const char* uri_list;
  // Expected paths, already percent-decoded; an empty list means that no entry is a local file.
  std::vector<std::string> paths;
};

TEST(UriList, KeepsOnlyLocalFileUrisInOrder) {
  const UriListCase cases[] = {
      {"two files, CRLF", "file:///home/ana/a.txt\r\nfile:///home/ana/b.png\r\n",
       {"/home/ana/a.txt", "/home/ana/b.png"}},
      {"escaped characters are decoded", "file:///tmp/two%20words/%C3%A9t%C3%A9.txt\n",
       {"/tmp/two words/\xC3\xA9t\xC3\xA9.txt"}},
      {"file manager copy verb", "copy\nfile:///a\nfile:///b", {"/a", "/b"}},
      {"file manager cut verb", "cut\nfile:///a", {"/a"}},
      {"comments and blank lines", "# from a drag\n\nfile:///a\n\n", {"/a"}},
      {"other schemes are dropped", "https://example.com/x\nfile:///a\nsmb://host/share/b", {"/a"}},
      {"another host is not a local file", "file://otherhost/etc/hosts\nfile://localhost/srv/c", {"/srv/c"}},
      {"plain text", "hello world", {}},
      {"a verb after the first line is no verb", "file:///a\ncopy", {"/a"}},
      {"empty", "", {}},
  };
  // Comparing whole vectors checks the number, order and exact bytes of the paths at once: %C3%A9
  // must arrive as the two bytes C3 A9. A copy or cut verb leaves no trace in the result. EXPECT
  // lets the other rows run after a failure.
  for (const UriListCase& c : cases) {
    EXPECT_EQ(platform::file_paths_from_uri_list(c.uri_list), c.paths) << c.name;
  }
}

}  // namespace
}  // namespace velmo
