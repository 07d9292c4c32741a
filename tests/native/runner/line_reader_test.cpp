// Line framing of the child's pipes: line feeds, carriage returns, the 8 KiB
// buffer's edges and UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "runner/line_reader.h"

namespace velmo::runner {
namespace {

struct Read {
  std::vector<std::string> lines;
  std::optional<std::string> failure;
};

// Writes the bytes into a pipe from another thread and reads them back as lines.
Read read_lines(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) done += static_cast<std::size_t>(::write(ends[1], bytes.data() + done, bytes.size() - done));
    ::close(ends[1]);
  });
  Read read;
  LineReader reader(ends[0]);
  for (;;) {
    Result<std::optional<std::string>> line = reader.next();
    if (!line) {
      read.failure = line.error();
      break;
    }
    if (!*line) break;
    read.lines.push_back(**line);
  }
  writer.join();
  return read;
}

TEST(LineReader, SplitsLikeTheStreamFormatSays) {
  const std::string long_line(20000, 'x');
  const std::string edge(kLineBufferSize - 1, 'e');  // its line feed is the buffer's last byte
  const std::string euro = "\xe2\x82\xac";
  const std::string split_char = std::string(kLineBufferSize - 1, 'a') + euro;  // crosses the buffer edge
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"one line feed", "\n", {""}},
      {"crlf and an empty line", "a\r\n\r\nb\n", {"a", "", "b"}},
      {"only one carriage return is removed", "a\r\r\n", {"a\r"}},
      {"lone carriage return stays", "a\rb\n", {"a\rb"}},
      {"carriage return without line feed at the end stays", "a\nb\r", {"a", "b\r"}},
      {"blanks are kept", "  x  \n", {"  x  "}},
      {"long line", long_line + "\nz", {long_line, "z"}},
      {"line feed at the buffer edge", edge + "\nnext\n", {edge, "next"}},
      {"character across the buffer edge", split_char + "\n", {split_char}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = read_lines(c.bytes);
    EXPECT_EQ(read.lines, c.lines);
    EXPECT_FALSE(read.failure);
  }
}

TEST(LineReader, InvalidUtf8EndsTheStreamWithTheUtf8Failure) {
  const Read read = read_lines("good\nbad \xff here\nnever\n");
  EXPECT_EQ(read.lines, std::vector<std::string>{"good"});
  EXPECT_EQ(read.failure, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace velmo::runner
