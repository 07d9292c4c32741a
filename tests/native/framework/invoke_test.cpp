// The command boundary's refusals: which argument fails first and with what text.
#include <gtest/gtest.h>

#include "framework/invoke.h"

namespace velmo {
namespace {

struct Recorder : Responder {
  void resolve(const Json& value) override { resolved = value; }
  void reject(const std::string& text) override { rejected = text; }
  Json resolved;
  std::string rejected;
};

Invoke make_invoke(const std::string& command, Json arguments, bool bytes = false) {
  return Invoke(command, InvokeBody{std::move(arguments), bytes}, std::make_shared<Recorder>(), nullptr);
}

// Reads a run_claude-shaped argument list in order and gives the first refusal.
std::string first_refusal(const Invoke& invoke) {
  if (auto r = invoke.channel("onEvent"); !r) return r.error();
  if (auto r = invoke.text("workDir"); !r) return r.error();
  if (auto r = invoke.text("prompt"); !r) return r.error();
  if (auto r = invoke.optional_u32("maxTurns"); !r) return r.error();
  if (auto r = invoke.optional_bool("permissionMode"); !r) return r.error();
  if (auto r = invoke.bytes("data"); !r) return r.error();
  return "";
}

TEST(InvokeArguments, RefusesTheFirstBadArgumentInOrder) {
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
    for (const auto& [key, value] : c.patch.items()) arguments[key] = value;
    EXPECT_EQ(first_refusal(make_invoke("run_claude", arguments)), c.expected) << c.name;
  }
}

TEST(InvokeArguments, NullAndMissingOptionalsAreAbsentAndBoundsAreAccepted) {
  auto invoke = make_invoke("run_claude", {{"maxTurns", nullptr}, {"model", nullptr}});
  EXPECT_FALSE(invoke.optional_u32("maxTurns")->has_value());
  EXPECT_FALSE(invoke.optional_text("model")->has_value());
  EXPECT_FALSE(invoke.optional_bool("permissionMode")->has_value());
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
  Invoke invoke("run_claude", InvokeBody{{{"onEvent", "__CHANNEL__:42"}}, false}, std::make_shared<Recorder>(), sink);
  auto channel = invoke.channel("onEvent");
  ASSERT_TRUE(channel.ok());
  EXPECT_TRUE(channel->send({{"type", "text"}, {"content", "hi"}}));
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].first, 42u);
  EXPECT_EQ(sink->got[0].second, R"({"content":"hi","type":"text"})");
}

}  // namespace
}  // namespace velmo
