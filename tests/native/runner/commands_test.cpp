// The command adapters: arguments read in order and refused before any work,
// answers passed through.
#include <gtest/gtest.h>

#include "runner/run_registry.h"
#include "runner_test_support.h"
#include "shell/runner_commands.h"
#include "shell/system_commands.h"

namespace velmo::shell {
namespace {

using test::FakeClaudeHome;
using test::RecordingSink;
namespace fs = std::filesystem;

// What a command told its responder. The optionals keep a JSON null answer apart from no answer,
// and the count exposes a command that answers twice or not at all.
struct Answer {
  std::optional<Json> resolved;
  std::optional<std::string> rejected;
  int answers = 0;
};

// Writes into an Answer it does not own, so that Answer must outlive the responder and the Invoke
// that shares it.
class RecordingResponder : public Responder {
 public:
  explicit RecordingResponder(Answer& answer) : answer_(answer) {}
  void resolve(Json value) override { answer_.resolved = std::move(value), ++answer_.answers; }
  void reject(const std::string& text) override { answer_.rejected = text, ++answer_.answers; }

 private:
  Answer& answer_;
};

// Runs one command body against a fresh Invoke and hands back what it answered. The count is
// checked as soon as the body returns, so a command that answered later from another thread would
// fail here. Without a sink argument, the events go to a new RecordingSink the test does not see.
Answer call(void (*body)(Invoke&), const std::string& name, Json arguments,
            std::shared_ptr<ChannelSink> sink = std::make_shared<RecordingSink>()) {
  Answer answer;
  Invoke invoke(name, InvokeBody{std::move(arguments), false}, std::make_shared<RecordingResponder>(answer), sink);
  body(invoke);
  EXPECT_EQ(answer.answers, 1) << name;
  return answer;
}

// Stops after the colon, so tests that compare with starts_with leave the wording of a type error
// open.
std::string refusal_prefix(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

std::string missing(const std::string& key, const std::string& command) {
  return refusal_prefix(key, command) + "command " + command + " missing required key " + key;
}

TEST(RunClaudeCommand, RefusesBadArgumentsInOrderBeforeStarting) {
  FakeClaudeHome home;
  // Were Claude started, this script would leave record.json behind; the check after the loop
  // relies on that.
  home.script("record " + home.path("record.json"));
  // Holds the four required keys and no optional one, so a case's refusal comes from its own
  // changes.
  const Json valid = {{"onEvent", "__CHANNEL__:5"}, {"workDir", home.work()}, {"prompt", "p"}, {"projectId", "proj"}};
  using Changes = std::vector<std::pair<std::string, std::optional<Json>>>;
  // Works on a copy, so cases stay independent. An empty optional erases the key, while a JSON
  // null is a value and is stored: {"prompt", nullptr} sends a null prompt, which the command
  // refuses with the same text as a missing one.
  const auto with = [&](const Changes& changes) {
    Json arguments = valid;
    for (const auto& [key, value] : changes) {
      if (value) {
        arguments[key] = *value;
      } else {
        arguments.erase(key);
      }
    }
    return arguments;
  };
  const std::nullopt_t drop = std::nullopt;
  // Cases with two faults pin the order of reading: onEvent before workDir, workDir before prompt,
  // maxTurns before systemPrompt. The value 4294967296 is 2 to the 32nd, one more than an unsigned
  // 32-bit integer holds.
  struct Case {
    const char* name;
    Json arguments;
    std::string refusal;  // a whole text, or a prefix ending in ": "
  } cases[] = {
      {"nothing", Json::object(), missing("onEvent", "run_claude")},
      {"workDir and prompt missing", with({{"workDir", drop}, {"prompt", drop}}), missing("workDir", "run_claude")},
      {"projectId missing", with({{"projectId", drop}}), missing("projectId", "run_claude")},
      {"prompt null", with({{"prompt", nullptr}}), missing("prompt", "run_claude")},
      {"onEvent not a channel", with({{"onEvent", "channel-5"}, {"workDir", drop}}), "invalid channel value"},
      {"workDir a number", with({{"workDir", 3}}), refusal_prefix("workDir", "run_claude")},
      {"model an array", with({{"model", Json::array()}}), refusal_prefix("model", "run_claude")},
      {"maxTurns a string, before a bad systemPrompt", with({{"maxTurns", "5"}, {"systemPrompt", 1}}), refusal_prefix("maxTurns", "run_claude")},
      {"maxTurns negative", with({{"maxTurns", -1}}), refusal_prefix("maxTurns", "run_claude")},
      {"maxTurns too large", with({{"maxTurns", 4294967296LL}}), refusal_prefix("maxTurns", "run_claude")},
      {"maxTurns fractional", with({{"maxTurns", 2.5}}), refusal_prefix("maxTurns", "run_claude")},
      {"systemPrompt a bool", with({{"systemPrompt", true}}), refusal_prefix("systemPrompt", "run_claude")},
      {"permissionMode a string", with({{"permissionMode", "true"}}), refusal_prefix("permissionMode", "run_claude")},
      {"sessionId a number", with({{"sessionId", 1}}), refusal_prefix("sessionId", "run_claude")},
      {"apiKey an object", with({{"apiKey", Json::object()}}), refusal_prefix("apiKey", "run_claude")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call(run_claude_command, "run_claude", c.arguments);
    ASSERT_TRUE(answer.rejected);
    EXPECT_TRUE(answer.rejected->starts_with(c.refusal)) << *answer.rejected;
  }
  EXPECT_FALSE(fs::exists(home.path("record.json")));
  EXPECT_FALSE(runner::CLAUDE_PROCESSES.find("proj"));
}

TEST(RunClaudeCommand, RunsWithNullOptionalsAndStreamsOnTheGivenChannel) {
  FakeClaudeHome home;
  home.script("record " + home.path("record.json") + "\nout {\"type\":\"result\",\"result\":\"answer\"}");
  class ChannelIds : public ChannelSink {
   public:
    // The comma operator stores the id and then returns true, whatever the event text.
    bool deliver(std::uint64_t channel_id, std::string) override { return ids.push_back(channel_id), true; }
    std::vector<std::uint64_t> ids;
  };
  auto sink = std::make_shared<ChannelIds>();
  // Optional keys given as null act as if left out, and an unknown key is ignored: the recorded
  // argv below carries no turn limit or model.
  const Answer answer = call(run_claude_command, "run_claude",
                             {{"onEvent", "__CHANNEL__:77"}, {"workDir", home.work()}, {"prompt", "- list"},
                              {"projectId", "proj"}, {"maxTurns", nullptr}, {"model", nullptr}, {"unknownKey", 1}},
                             sink);
  EXPECT_EQ(answer.resolved, Json("answer"));
  EXPECT_EQ(sink->ids, std::vector<std::uint64_t>{77});
  const Json seen = Json::parse(test::read_file(home.path("record.json")));
  EXPECT_EQ(seen["argv"], Json::array({home.claude(), "--print", "--verbose", "--output-format", "stream-json"}));
  // The prompt starts with a dash, which on the command line could pass for an option; it arrives
  // on standard input and is absent from argv.
  EXPECT_EQ(seen["stdin"], "- list");
}

TEST(RunClaudeCommand, RejectsWithTheRunsText) {
  FakeClaudeHome home;
  // The rejection is built from both: the exit code 4 and the text on standard error.
  home.script("err broken\nexit 4");
  const Answer answer = call(run_claude_command, "run_claude",
                             {{"onEvent", "__CHANNEL__:1"}, {"workDir", home.work()}, {"prompt", "p"}, {"projectId", "proj"}});
  EXPECT_EQ(answer.rejected, "Claude exited with code 4: broken");
}

TEST(RunnerCommands, SmallCommandsAnswerThroughTheInvoke) {
  FakeClaudeHome home;
  home.script("out signing in");
  EXPECT_EQ(call(stop_claude_command, "stop_claude", Json::object()).rejected, missing("projectId", "stop_claude"));
  // Stopping a project with no run is an answer of false, not a rejection.
  EXPECT_EQ(call(stop_claude_command, "stop_claude", {{"projectId", "idle"}}).resolved, Json(false));
  EXPECT_EQ(call(check_claude_command, "check_claude", Json::object()).resolved,
            (Json{{"installed", true}, {"path", home.claude()}}));
  // The expected method follows the test's own environment, so this holds with or without an API
  // key set.
  EXPECT_EQ(call(check_claude_auth_command, "check_claude_auth", Json::object()).resolved->at("method"),
            std::getenv("ANTHROPIC_API_KEY") ? "api_key" : "none");
  EXPECT_EQ(call(get_usage_command, "get_usage", Json::object()).rejected,
            "Failed to read credentials file: No such file or directory");
  EXPECT_EQ(call(install_claude_command, "install_claude", Json::object()).rejected, missing("onEvent", "install_claude"));
  EXPECT_EQ(call(login_claude_command, "login_claude", Json::object()).rejected, missing("onEvent", "login_claude"));

  auto sink = std::make_shared<RecordingSink>();
  // The script's one output line becomes a progress event, and a done event closes the stream.
  EXPECT_EQ(call(login_claude_command, "login_claude", {{"onEvent", "__CHANNEL__:2"}}, sink).resolved, Json("logged_in"));
  EXPECT_EQ(sink->texts(), (std::vector<std::string>{R"({"message":"signing in","type":"progress"})",
                                                     R"({"success":true,"type":"done"})"}));
}

TEST(SystemCommands, RefuseBadArgumentsBeforeWriting) {
  test::ScratchDir temp;
  // Temporary files go under this scratch folder, so a refused call that had written something
  // would fail the is_empty check below.
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  EXPECT_EQ(call(write_temp_file_command, "write_temp_file", {{"data", {1}}}).rejected, missing("fileName", "write_temp_file"));
  // 256 is one more than a byte holds; the valid 1 before it does not save the array.
  const Answer too_big = call(write_temp_file_command, "write_temp_file", {{"fileName", "a.png"}, {"data", {1, 256}}});
  EXPECT_TRUE(too_big.rejected->starts_with(refusal_prefix("data", "write_temp_file"))) << *too_big.rejected;
  const Answer not_bytes = call(write_temp_file_command, "write_temp_file", {{"fileName", "a.png"}, {"data", "AQI="}});
  EXPECT_TRUE(not_bytes.rejected->starts_with(refusal_prefix("data", "write_temp_file"))) << *not_bytes.rejected;
  EXPECT_TRUE(fs::is_empty(temp.path()));

  const std::string written = attachment_folder() + "/a.png";
  // 255 is the largest byte value. The command answers with the path, and reading that path gives
  // the bytes back as binary JSON, not as an array of numbers.
  EXPECT_EQ(call(write_temp_file_command, "write_temp_file", {{"fileName", "a.png"}, {"data", {1, 255}}}).resolved,
            Json(written));
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", written}}).resolved,
            Json::binary({1, 255}));
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", 5}}).rejected->find(refusal_prefix("path", "read_file_bytes")), 0u);
  // With the project's folder, only a file inside it is read.
  const std::string folder = attachment_folder();
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", written}, {"folder", folder}}).resolved,
            Json::binary({1, 255}));
  // The folder x does not exist, and that alone refuses the read although the file itself is
  // there.
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", written}, {"folder", temp.path() / "x"}}).rejected,
            "Invalid path '" + (temp.path() / "x").string() + "': No such file or directory");
  // The folder here is the file itself: a path equal to the folder does not count as inside it.
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", written}, {"folder", folder + "/a.png"}}).rejected,
            "Access denied: " + written + " lies outside the project folder " + folder + "/a.png");
  EXPECT_EQ(call(read_file_bytes_command, "read_file_bytes", {{"path", written}, {"folder", 5}})
                .rejected->find(refusal_prefix("folder", "read_file_bytes")),
            0u);
  EXPECT_EQ(call(get_system_info_command, "get_system_info", Json::object()).resolved->at("os"), "linux");
}

}  // namespace
}  // namespace velmo::shell
