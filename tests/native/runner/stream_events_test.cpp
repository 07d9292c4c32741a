// The line-to-event table, line by line, without a process.
#include <gtest/gtest.h>

#include "runner/stream_events.h"
#include "runner/text.h"

namespace velmo::runner {
namespace {

// Feeds single lines to parse_stream_line and compares the events it returns, and the tally it
// changes, with a table of expected results; two shorter tests check the stderr filter and the
// text helpers on literal inputs. Each LineCase holds a line, its events and the RunTally before
// and after. The table test copies the tally from before, passes the copy by reference and
// compares its final text and error flag with the tally from after. A row that leaves both tallies
// out starts from a default tally and expects it back unchanged. Rows share no state, so their
// order does not matter.
struct LineCase {
  const char* name;
  std::string line;
  std::vector<std::string> events;  // exact serialised events, in order
  RunTally before{};
  RunTally after{};
};

// The init event for a system line without a usable model or session_id: the model falls back to
// "unknown" and the session to empty text. The keys stand in alphabetical order because events are
// compared as dumped text and the dump sorts them.
const std::string kInit = R"({"model":"unknown","session_id":"","type":"init"})";

// Depth 2 gives "[[]]". Depth 0 gives an empty string, which is no JSON value, so callers need at
// least one level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Puts the input in as raw JSON, so the caller passes a complete value, quotes included if it is a
// text. Four containers are open around it: the line's object, message, the content array and the
// block. That is why kMaxJsonDepth - 4 nested arrays just reach the limit.
std::string tool_line(const std::string& input) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"T","input":)" + input + "}]}}";
}

// The early rows fix which type counts: the last one at the top level, after its escapes are
// decoded, while types in nested objects or inside a text are ignored. A relevant type is still
// not enough if the line as a whole does not parse. The later rows fix the fallbacks: a count that
// is a float or negative reads as 0, and an is_error that is the text "true" reads as false.
std::vector<LineCase> line_cases() {
  // 11 fresh, 100 cache-read and 1000 cache-creation tokens sum to 1111. Each addend fills its own
  // digits, so a part left out or counted twice shows in the total. Only result lines add cache
  // tokens: the assistant row with 9 cache-read tokens still expects an input of 0.
  const std::string usage_1111 = R"({"input_tokens":1111,"output_tokens":1,"type":"usage"})";
  return {
      {"empty", "", {}},
      {"blanks", " \t  ", {}},
      {"not json", "hello {", {}},
      {"json array", R"([{"type":"system"}])", {}},
      {"json text", R"("system")", {}},
      {"unknown type", R"({"type":"user","message":{"content":[{"type":"text","text":"x"}]}})", {}},
      {"type not text", R"({"type":5})", {}},
      {"no type", R"({"subtype":"init"})", {}},
      {"unicode blanks around", "\u00a0\u2003{\"type\":\"system\"}\u3000", {R"({"model":"unknown","session_id":"","type":"init"})"}},
      {"the last of two types decides", R"({"type":"system","type":"user"})", {}},
      {"the last of two types decides, the other way", R"({"type":"user","type":"system"})", {kInit}},
      {"escaped key", R"({"\u0074ype":"system"})", {kInit}},
      {"escaped type", R"({"type":"\u0073ystem"})", {kInit}},
      {"blanks around the colon", "{ \"type\" :\t\"system\" }", {kInit}},
      {"a nested type does not count", R"({"message":{"type":"system"},"content":[{"type":"system"}],"type":"user"})", {}},
      {"a type inside a text does not count", R"({"note":"{\"type\":\"system\"}","x":"\\"})", {}},
      {"a quote escaped before the type", R"({"a":"x\"","type":"system"})", {kInit}},
      {"a relevant type in a broken line", R"({"type":"system")", {}},
      {"system without subtype", R"({"type":"system"})", {R"({"model":"unknown","session_id":"","type":"init"})"}},
      {"system init", R"({"type":"system","subtype":"init","model":"m-1","session_id":"s-1"})",
       {R"({"model":"m-1","session_id":"s-1","type":"init"})"}},
      {"system members of wrong type", R"({"type":"system","model":7,"session_id":null})",
       {R"({"model":"unknown","session_id":"","type":"init"})"}},
      {"system status is init too", R"({"type":"system","subtype":"status","model":"m"})",
       {R"({"model":"m","session_id":"","type":"init"})"}},
      {"compact boundary", R"({"type":"system","subtype":"compact_boundary","model":"m"})", {R"({"type":"compact"})"}},
      {"compact boundary is case-sensitive", R"({"type":"system","subtype":"Compact_Boundary"})",
       {R"({"model":"unknown","session_id":"","type":"init"})"}},
      {"assistant without message", R"({"type":"assistant","content":[{"type":"text","text":"x"}]})", {}},
      {"assistant zero usage", R"({"type":"assistant","message":{"usage":{"input_tokens":0,"output_tokens":0}}})", {}},
      {"assistant float and negative counts", R"({"type":"assistant","message":{"usage":{"input_tokens":5.0,"output_tokens":-2}}})", {}},
      {"assistant usage without cache", R"({"type":"assistant","message":{"usage":{"input_tokens":5.0,"output_tokens":3,"cache_read_input_tokens":9}}})",
       {R"({"input_tokens":0,"output_tokens":3,"type":"usage"})"}},
      {"assistant blocks in order",
       R"({"type":"assistant","message":{"usage":{"input_tokens":4,"output_tokens":2},"content":[)"
       R"({"type":"text","text":"first"},{"type":"thinking","thinking":"x"},{"type":"text"},{"type":"text","text":""},)"
       R"({"type":"tool_use","name":"Bash","input":{"command":"ls","description":"list"}},{"text":"no type"}]}})",
       {R"({"input_tokens":4,"output_tokens":2,"type":"usage"})", R"({"content":"first","type":"text"})",
        R"({"content":"","type":"text"})",
        R"({"command":"ls","input":{"command":"ls","description":"list"},"tool":"Bash","type":"tool_use"})"}},
      {"tool_use copies text fields only",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","input":)"
       R"({"file_path":"/a","old_string":"x","new_string":"y","pattern":["p"],"query":null,"content":"c"}}]}})",
       {R"({"content":"c","file_path":"/a","input":{"content":"c","file_path":"/a","new_string":"y","old_string":"x","pattern":["p"],"query":null},"new_string":"y","old_string":"x","tool":"Edit","type":"tool_use"})"}},
      {"tool_use without name and input", R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})",
       {R"({"input":null,"tool":"unknown","type":"tool_use"})"}},
      {"tool_use with a text input", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"T","input":"raw"}]}})",
       {R"({"input":"raw","tool":"T","type":"tool_use"})"}},
      {"content not an array", R"({"type":"assistant","message":{"content":{"type":"text","text":"x"}}})", {}},
      {"result with cache tokens",
       R"({"type":"result","result":"done","is_error":false,"total_cost_usd":0.25,"num_turns":3,)"
       R"("usage":{"input_tokens":11,"cache_read_input_tokens":100,"cache_creation_input_tokens":1000,"output_tokens":1}})",
       {usage_1111, R"({"cost_usd":0.25,"is_error":false,"text":"done","turns":3,"type":"result"})"},
       {},
       {"done", false}},
      {"result without result keeps the final text", R"({"type":"result","is_error":true})",
       {R"({"cost_usd":0.0,"is_error":true,"text":"earlier","turns":0,"type":"result"})"},
       {"earlier", false},
       {"earlier", true}},
      {"result text of wrong type keeps the final text", R"({"type":"result","result":42,"is_error":"true"})",
       {R"({"cost_usd":0.0,"is_error":false,"text":"earlier","turns":0,"type":"result"})"},
       {"earlier", true},
       {"earlier", false}},
      {"empty result replaces the final text", R"({"type":"result","result":"","total_cost_usd":1,"num_turns":2.5})",
       {R"({"cost_usd":1.0,"is_error":false,"text":"","turns":0,"type":"result"})"},
       {"earlier", false},
       {"", false}},
      {"result zero usage", R"({"type":"result","result":"r","usage":{"input_tokens":0,"output_tokens":0}})",
       {R"({"cost_usd":0.0,"is_error":false,"text":"r","turns":0,"type":"result"})"},
       {},
       {"r", false}},
      {"result counts beyond 32 bits", R"({"type":"result","result":"r","usage":{"input_tokens":18446744073709551615,"output_tokens":4294967296}})",
       {R"({"input_tokens":18446744073709551615,"output_tokens":4294967296,"type":"usage"})",
        R"({"cost_usd":0.0,"is_error":false,"text":"r","turns":0,"type":"result"})"},
       {},
       {"r", false}},
      // Deeper than the nesting limit reads like a line that is not JSON.
      {"tool input nested 100,000 levels", tool_line(nested_arrays(100000)), {}},
      {"result line nested too deep", R"({"type":"result","result":"r","x":)" + nested_arrays(100000) + "}", {},
       {"earlier", false},
       {"earlier", false}},
      {"system line one level too deep", R"({"type":"system","x":)" + nested_arrays(kMaxJsonDepth) + "}", {}},
      {"tool input at the nesting limit", tool_line(nested_arrays(kMaxJsonDepth - 4)),
       {R"({"input":)" + nested_arrays(kMaxJsonDepth - 4) + R"(,"tool":"T","type":"tool_use"})"}},
  };
}

// Uses EXPECT checks throughout, so a failing row does not stop the ones after it.
TEST(ParseStreamLine, FollowsTheLineTable) {
  for (const LineCase& c : line_cases()) {
    SCOPED_TRACE(c.name);
    // The row is const and the parser writes to the tally, so it gets a copy.
    RunTally tally = c.before;
    std::vector<std::string> sent;
    // The parser runs once, before the first pass of the loop, so the tally is final by the checks
    // below. Comparing dumped text is stricter than comparing Json values: it tells a cost of 1.0
    // from 1, which are equal as numbers.
    for (const Json& event : parse_stream_line(c.line, tally)) sent.push_back(event.dump());
    EXPECT_EQ(sent, c.events);
    EXPECT_EQ(tally.final_text, c.after.final_text);
    EXPECT_EQ(tally.is_error, c.after.is_error);
  }
}

// The first character decides, not whether the line parses: "{ not really json" is dropped
// although it is broken, while "x {json}" is kept because its brace comes later.
TEST(StderrWarning, SkipsJsonButNotOtherLines) {
  EXPECT_EQ(stderr_warning("Warning: low disk")->dump(), R"({"message":"Warning: low disk","type":"warning"})");
  EXPECT_EQ(stderr_warning("x {json}")->dump(), R"({"message":"x {json}","type":"warning"})");
  EXPECT_FALSE(stderr_warning(R"({"level":"debug"})"));
  EXPECT_FALSE(stderr_warning("[1,2]"));
  EXPECT_FALSE(stderr_warning("{ not really json"));
}

TEST(TextHelpers, TrimUnicodeWhiteSpaceAndUtf8) {
  // Only the ends are trimmed; the blank between x and y stays.
  EXPECT_EQ(trim_unicode_whitespace("\t\n\v\f\r \u0085\u00a0x y\u2028\u202f\u205f\u3000"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\u200bx\u200b"), "\u200bx\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_TRUE(is_valid_utf8("plain ascii \u00e9\u4e2d\U0001F600"));
  // In order: a byte that UTF-8 never uses, an overlong form of "/", the surrogate U+D800,
  // U+110000 just past the last code point, a three-byte character cut after two bytes, and a
  // continuation byte with no lead.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // One bad byte becomes one replacement character and its neighbours survive. The letter after
  // \xff must not be a hex digit, or the compiler would take it into the escape.
  EXPECT_EQ(to_utf8_lossy("a\xffz\u00e9"), "a\uFFFDz\u00e9");
}

}  // namespace
}  // namespace velmo::runner
