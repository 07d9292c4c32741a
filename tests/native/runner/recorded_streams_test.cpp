// Whole recorded streams through the line-to-event table, compared byte for
// byte with the events they are known to give. Each <name>.jsonl in the
// streams folder has its events in <name>.events, one per line, each after
// the number of the input line that gave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runner/stream_events.h"

namespace velmo::runner {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines as the pipe reader hands them over: split at line feeds, one carriage
// return before a line feed dropped, a last line without a line feed kept.
std::vector<std::string> stream_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> events_of(const std::string& stream) {
  std::vector<std::string> events;
  RunTally tally;
  const std::vector<std::string> lines = stream_lines(stream);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    for (const Json& event : parse_stream_line(lines[at], tally)) {
      events.push_back(std::to_string(at + 1) + " " + event.dump());
    }
  }
  return events;
}

std::vector<std::string> expected_events(const fs::path& path) {
  std::vector<std::string> events;
  std::istringstream text(read_bytes(path));
  for (std::string line; std::getline(text, line);) events.push_back(line);
  return events;
}

TEST(RecordedStreams, GiveTheirRecordedEventsByteForByte) {
  std::size_t streams = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(STREAMS_DIR)) {
    if (entry.path().extension() != ".jsonl") continue;
    ++streams;
    SCOPED_TRACE(entry.path().filename().string());
    fs::path recorded = entry.path();
    const std::vector<std::string> expected = expected_events(recorded.replace_extension(".events"));
    const std::vector<std::string> actual = events_of(read_bytes(entry.path()));
    ASSERT_FALSE(expected.empty());
    for (std::size_t at = 0; at < std::max(expected.size(), actual.size()); ++at) {
      ASSERT_LT(at, actual.size()) << "missing: " << expected[at];
      ASSERT_LT(at, expected.size()) << "extra: " << actual[at];
      ASSERT_EQ(actual[at], expected[at]);
    }
  }
  EXPECT_GE(streams, 4u);
}

// Lines longer than the parser keeps buffers for: the nesting limit holds
// the same, and the lines after them read as before.
TEST(RecordedStreams, LongLinesKeepTheNestingLimit) {
  const std::string padding = R"("pad":")" + std::string(200000, 'x') + R"(",)";
  // The outer object and depth - 1 arrays around the innermost value.
  const auto system_line = [&](std::size_t depth, const char* innermost) {
    return R"({"type":"system",)" + padding + R"("model":"m","x":)" + std::string(depth - 1, '[') + innermost +
           std::string(depth - 1, ']') + "}";
  };
  const std::string init = R"({"model":"m","session_id":"","type":"init"})";
  struct Case {
    std::string line;
    std::vector<std::string> events;
  } cases[] = {
      {system_line(kMaxJsonDepth, "0"), {init}},
      {R"({"type":"system","model":"m"})", {init}},
      {system_line(kMaxJsonDepth, "[]"), {}},
      {system_line(kMaxJsonDepth - 1, "[]"), {init}},
      {system_line(kMaxJsonDepth + 1, "0"), {}},
      {R"({"type":"system","model":"m","x":)" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}", {init}},
  };
  RunTally tally;
  for (const Case& c : cases) {
    std::vector<std::string> sent;
    for (const Json& event : parse_stream_line(c.line, tally)) sent.push_back(event.dump());
    EXPECT_EQ(sent, c.events) << c.line.size() << " bytes";
  }
}

}  // namespace
}  // namespace velmo::runner
