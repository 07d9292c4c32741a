// The command boundary's refusals: which argument fails first and with what text.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "framework/invoke.h"

namespace velmo {
namespace {

// Keeps the latest answer of either kind, for calls whose answer the test does not inspect.
struct Recorder : Responder {
  void resolve(Json value) override { resolved = std::move(value); }
  void reject(const std::string& text) override { rejected = text; }
  Json resolved;
  std::string rejected;
};

// There is no sink, so a channel argument can be parsed but nothing can be delivered through it.
Invoke make_invoke(const std::string& command, Json arguments, bool bytes = false) {
  return Invoke(command, InvokeBody{std::move(arguments), bytes}, std::make_shared<Recorder>(), nullptr);
}

// Reads a run_claude-shaped argument list in order and gives the first refusal.
std::string first_refusal(const Invoke& invoke) {
  // Each reader returns its own refusal, and the first one ends the list. The order of these lines
  // therefore decides which of several bad arguments is named.
  if (auto r = invoke.channel("onEvent"); !r) return r.error();
  if (auto r = invoke.text("workDir"); !r) return r.error();
  if (auto r = invoke.text("prompt"); !r) return r.error();
  if (auto r = invoke.optional_u32("maxTurns"); !r) return r.error();
  if (auto r = invoke.optional_bool("permissionMode"); !r) return r.error();
  if (auto r = invoke.bytes("data"); !r) return r.error();
  return "";
}

TEST(InvokeArguments, RefusesTheFirstBadArgumentInOrder) {
  // A list that passes every reader. maxTurns and permissionMode are left out because they are
  // optional.
  const Json ok = {{"onEvent", "__CHANNEL__:7"}, {"workDir", "/w"}, {"prompt", "p"}, {"data", {1, 2}}};
  struct Case {
    const char* name;
    Json patch;
    std::string expected;
  } cases[] = {
      {"all good", Json::object(), ""},
      {"missing workDir and prompt names workDir", {{"workDir", nullptr}, {"prompt", nullptr}},
       "invalid args `workDir` for command `run_claude`: command run_claude missing required key workDir"},
      {"string for u32", {{"maxTurns", "5"}},
       "invalid args `maxTurns` for command `run_claude`: invalid type: string \"5\", expected u32"},
      {"negative u32", {{"maxTurns", -1}},
       "invalid args `maxTurns` for command `run_claude`: invalid value: integer `-1`, expected u32"},
      {"2^32 for u32", {{"maxTurns", 4294967296ULL}},
       "invalid args `maxTurns` for command `run_claude`: invalid value: integer `4294967296`, expected u32"},
      {"float for u32", {{"maxTurns", 1.5}},
       "invalid args `maxTurns` for command `run_claude`: invalid type: floating point `1.5`, expected u32"},
      {"string for bool", {{"permissionMode", "true"}},
       "invalid args `permissionMode` for command `run_claude`: invalid type: string \"true\", expected a boolean"},
      {"256 in a byte array", {{"data", {1, 256}}},
       "invalid args `data` for command `run_claude`: invalid value: integer `256`, expected u8"},
      {"bytes not an array", {{"data", "abc"}},
       "invalid args `data` for command `run_claude`: invalid type: string \"abc\", expected a sequence"},
      {"onEvent not a channel", {{"onEvent", 5}},
       "invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format"},
      {"onEvent with a bad id", {{"onEvent", "__CHANNEL__:x"}},
       "invalid channel value `\"__CHANNEL__:x\"`, expected a string in the `__CHANNEL__:ID` format"},
      {"wrong type outranks a later missing key", {{"workDir", 3}, {"prompt", nullptr}},
       "invalid args `workDir` for command `run_claude`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    Json arguments = ok;
    // A null in the patch does not remove the key but overwrites it with null. The missing workDir
    // row thus shows that a required argument treats null like an absent key.
    for (const auto& [key, value] : c.patch.items()) arguments[key] = value;
    EXPECT_EQ(first_refusal(make_invoke("run_claude", arguments)), c.expected) << c.name;
  }
}

TEST(InvokeArguments, NullAndMissingOptionalsAreAbsentAndBoundsAreAccepted) {
  // Two optionals are null and permissionMode is not there at all; both forms must read as absent
  // without a refusal.
  auto invoke = make_invoke("run_claude", {{"maxTurns", nullptr}, {"model", nullptr}});
  EXPECT_FALSE(invoke.optional_u32("maxTurns")->has_value());
  EXPECT_FALSE(invoke.optional_text("model")->has_value());
  EXPECT_FALSE(invoke.optional_bool("permissionMode")->has_value());
  // The first star opens the result and the second the optional. 4294967295 is the largest u32,
  // one below the value refused in the table above.
  EXPECT_EQ(**make_invoke("c", {{"n", 4294967295ULL}}).optional_u32("n"), 4294967295u);
  EXPECT_EQ(**make_invoke("c", {{"n", 0}}).optional_u32("n"), 0u);
}

TEST(InvokeArguments, MissingKeyNamesKeyAndCommandInBothPlaces) {
  auto refusal = make_invoke("get_or_create_desktop_id", Json::object()).text("fallbackId");
  EXPECT_EQ(refusal.error(),
            "invalid args `fallbackId` for command `get_or_create_desktop_id`: command get_or_create_desktop_id "
            "missing required key fallbackId");
}

TEST(InvokeArguments, BytesPayloadIsRefusedForAnyKey) {
  auto invoke = make_invoke("write_temp_file", Json::object(), true);
  EXPECT_EQ(invoke.text("fileName").error(),
            "command write_temp_file expected a value for key fileName but the IPC call used a bytes payload");
  // An optional argument is refused too: with a bytes payload a missing key must not pass as
  // merely absent.
  EXPECT_FALSE(invoke.optional_text("x").ok());
}

TEST(InvokeArguments, ChannelSendsReachTheSinkWithTheId) {
  struct Sink : ChannelSink {
    bool deliver(std::uint64_t id, std::string json) override {
      got.emplace_back(id, std::move(json));
      return true;
    }
    std::vector<std::pair<std::uint64_t, std::string>> got;
  };
  auto sink = std::make_shared<Sink>();
  // The digits after the prefix become the numeric id that the sink receives with each message.
  Invoke invoke("run_claude", InvokeBody{{{"onEvent", "__CHANNEL__:42"}}, false}, std::make_shared<Recorder>(), sink);
  auto channel = invoke.channel("onEvent");
  ASSERT_TRUE(channel.ok());
  EXPECT_TRUE(channel->send({{"type", "text"}, {"content", "hi"}}));
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].first, 42u);
  // The keys are written in sorted order, so content comes before type although they were given
  // the other way round.
  EXPECT_EQ(sink->got[0].second, R"({"content":"hi","type":"text"})");
}

// A depth of 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A value nested `depth` arrays deep, built without recursion.
Json deep_value(std::size_t depth) {
  // The innermost array is already level 1, so the loop adds depth - 1 more. Moving instead of
  // copying keeps each step from walking through all the levels built so far.
  Json value = Json::array();
  for (std::size_t level = 1; level < depth; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Copying or writing out a value recurses once per level: the boundary takes
// bodies only up to the nesting limit, and refusals never quote a whole value.
TEST(CommandBoundary, DeeplyNestedBodiesAreRefusedBeforeAnyCopy) {
  // The outer object counts as one level. With kMaxJsonDepth - 1 arrays inside it a body is
  // exactly at the limit and is read; one more array is refused. The last row adds brackets inside
  // a string, after an escaped quote too, and these must not count.
  const std::string too_deep = "deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  struct Case {
    const char* command;
    std::string body;
    std::string refusal;  // empty: read
  } cases[] = {
      {"run_claude", R"({"onEvent":)" + nested_arrays(100000) + "}",
       "invalid args for command `run_claude`: nested " + too_deep},
      {"plugin:event|emit", R"({"event":"x","payload":)" + nested_arrays(100000) + "}",
       "invalid args for command `plugin:event|emit`: nested " + too_deep},
      {"login_claude", R"({"onEvent":)" + nested_arrays(kMaxJsonDepth - 1) + "}", ""},
      {"install_claude", R"({"onEvent":)" + nested_arrays(kMaxJsonDepth) + "}",
       "invalid args for command `install_claude`: nested " + too_deep},
      {"install_claude", R"({"onEvent":)" + nested_arrays(kMaxJsonDepth - 1) + R"(,"x":"[[[[\"[[[["})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body.substr(0, 40));
    Result<InvokeBody> body = read_invoke_body(c.command, c.body, false);
    EXPECT_EQ(body.ok() ? "" : body.error(), c.refusal);
    // Bodies that were read still hold arrays where a channel belongs, so the next check proves
    // that the refusal shortens them to [...] instead of writing them out.
    if (!body) continue;
    Invoke invoke(c.command, std::move(*body), std::make_shared<Recorder>(), nullptr);
    EXPECT_EQ(invoke.channel("onEvent").error(),
              "invalid channel value `[...]`, expected a string in the `__CHANNEL__:ID` format");
  }
  // The same text marked as a bytes payload is accepted, since the nesting limit concerns JSON
  // arguments only.
  EXPECT_TRUE(read_invoke_body("write_temp_file", nested_arrays(100000), true).ok());
}

TEST(CommandBoundary, RefusalsQuoteNeitherADeepValueNorALongText) {
  const std::string expected_form = "`, expected a string in the `__CHANNEL__:ID` format";
  Json deep = Json::object();
  // The value is put in directly, without read_invoke_body and its depth limit, so the refusal
  // text itself has to cope with it. It is moved into the call below because a copy would recurse
  // through every level.
  deep["onEvent"] = deep_value(100000);
  EXPECT_EQ(make_invoke("run_claude", std::move(deep)).channel("onEvent").error(),
            "invalid channel value `[...]" + expected_form);
  EXPECT_EQ(make_invoke("run_claude", {{"onEvent", {{"a", 1}}}}).channel("onEvent").error(),
            "invalid channel value `{...}" + expected_form);
  // The quoted prefix ends before a character, never inside one.
  const std::string long_text = std::string(63, 'a') + "\xc3\xa9" + std::string(1 << 20, 'b');
  EXPECT_EQ(make_invoke("run_claude", {{"onEvent", long_text}}).channel("onEvent").error(),
            "invalid channel value `\"" + std::string(63, 'a') + "\"..." + expected_form);
  // A text of the wrong type is shortened by the same rule as a bad channel value.
  EXPECT_EQ(make_invoke("run_claude", {{"workDir", long_text}}).u32("workDir").error(),
            "invalid args `workDir` for command `run_claude`: invalid type: string \"" + std::string(63, 'a') +
                "\"..., expected u32");
}

// Answers that cannot be written as JSON and bodies that throw both become
// the call's rejection; nothing escapes to end the program. A binary answer
// is sent as bytes, never written out as JSON.
TEST(CommandBoundary, WhatCannotBeAnsweredBecomesTheRejection) {
  // Collects what would go to the page as pairs of success and body. Binary answers get the prefix
  // "bytes " so that a row can tell them from text sent through send.
  struct Sent : TextResponder {
    void send(bool success, std::string body) override { answers.emplace_back(success, std::move(body)); }
    void send_bytes(Bytes bytes) override { answers.emplace_back(true, "bytes " + std::string(bytes.begin(), bytes.end())); }
    std::vector<std::pair<bool, std::string>> answers;
  };
  const std::string not_utf8_answer = "The answer cannot be sent to the page: it holds text that is not UTF-8";
  struct Case {
    const char* name;
    std::function<void(Invoke&)> body;
    std::pair<bool, std::string> answer;
  } cases[] = {
      {"a path that is not UTF-8", [](Invoke& call) { call.resolve(Json::array({"/tmp/caf\xe9.png"})); },
       {false, not_utf8_answer}},
      {"a good answer", [](Invoke& call) { call.resolve(Json::array({"/tmp/caf\xc3\xa9.png"})); },
       {true, "[\"/tmp/caf\xc3\xa9.png\"]"}},
      {"an option of the wrong type",
       [](Invoke& call) { call.resolve(call.json("options")->value("directory", false)); },
       {false, "Command plugin:dialog|open failed: [json.exception.type_error.302] type must be boolean, but is string"}},
      {"a body that moved the call away and threw",
       [](Invoke& call) {
         // The moved call is destroyed while the exception leaves the lambda. The rejection must
         // still reach the responder, so run_guarded cannot depend on the call it passed in.
         Invoke moved = std::move(call);
         throw std::runtime_error("gone");
       },
       {false, "Command plugin:dialog|open failed: gone"}},
      {"only the first answer counts",
       [](Invoke& call) {
         // The answer has already gone out when the exception comes, so the exception must not add
         // a rejection.
         call.resolve(true);
         throw std::runtime_error("late");
       },
       {true, "true"}},
      {"a binary answer goes as its bytes, once",
       [](Invoke& call) {
         // The payload holds a zero byte, which is why the expected string is given its length: 6
         // characters of prefix and 4 bytes of data make 10. The second resolve must be dropped.
         call.resolve(Json::binary({'P', 'K', 0, 255}));
         call.resolve(true);
       },
       {true, std::string("bytes PK\0\xff", 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<Sent>();
    // Every row gets the same arguments; only the wrong-type row reads directory, whose text value
    // makes the boolean lookup throw.
    Invoke invoke("plugin:dialog|open", InvokeBody{{{"options", {{"directory", "yes"}}}}, false}, sent, nullptr);
    invoke.run_guarded(c.body);
    // Exactly one answer is required, so this catches a call left without an answer as well as one
    // answered twice, and it guards the index below.
    ASSERT_EQ(sent->answers.size(), 1u);
    EXPECT_EQ(sent->answers[0], c.answer);
  }
}

}  // namespace
}  // namespace velmo
