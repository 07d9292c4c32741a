// The real Claude Code program (npm @anthropic-ai/claude-code), found through
// a private HOME and run by run_claude against a local fake of the Messages
// API: every event it produces must fit the run event table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>

#include "fixture_server.h"
#include "runner/run_claude.h"
#include "runner/run_registry.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;

bool is_text(const Json& event, const char* name) { return event.contains(name) && event[name].is_string(); }
bool is_count(const Json& event, const char* name) { return event.contains(name) && event[name].is_number_unsigned(); }

// Checks one event against the run event table: its kind, the members and
// their JSON types, and members written in ascending byte order.
void expect_table_event(const std::string& text) {
  SCOPED_TRACE(text);
  std::vector<std::string> names;
  const nlohmann::ordered_json as_written = nlohmann::ordered_json::parse(text);
  for (const auto& member : as_written.items()) names.push_back(member.key());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  const Json event = Json::parse(text);
  const std::string type = event.at("type");
  std::set<std::string> allowed = {"type"};
  if (type == "init") {
    EXPECT_TRUE(is_text(event, "model") && is_text(event, "session_id"));
    allowed.insert({"model", "session_id"});
  } else if (type == "text") {
    EXPECT_TRUE(is_text(event, "content"));
    allowed.insert("content");
  } else if (type == "tool_use") {
    EXPECT_TRUE(is_text(event, "tool") && event.contains("input"));
    allowed.insert({"tool", "input", "file_path", "command", "content", "old_string", "new_string", "pattern", "query"});
    for (const char* name : {"file_path", "command", "content", "old_string", "new_string", "pattern", "query"}) {
      if (event.contains(name)) {
        EXPECT_TRUE(is_text(event, name)) << name;
      }
    }
  } else if (type == "usage") {
    EXPECT_TRUE(is_count(event, "input_tokens") && is_count(event, "output_tokens"));
    EXPECT_FALSE(event["input_tokens"] == 0 && event["output_tokens"] == 0);
    allowed.insert({"input_tokens", "output_tokens"});
  } else if (type == "result") {
    EXPECT_TRUE(event["cost_usd"].is_number_float() && event["is_error"].is_boolean() && is_text(event, "text") &&
                is_count(event, "turns"));
    allowed.insert({"cost_usd", "is_error", "text", "turns"});
  } else if (type == "warning") {
    EXPECT_TRUE(is_text(event, "message"));
    allowed.insert("message");
  } else {
    EXPECT_EQ(type, "compact");
  }
  for (const std::string& name : names) EXPECT_TRUE(allowed.contains(name)) << name;
}

struct RealRun {
  Result<std::string> result;
  std::vector<Json> events;

  std::vector<Json> of(const std::string& type) const {
    std::vector<Json> found;
    for (const Json& event : events) {
      if (event["type"] == type) found.push_back(event);
    }
    return found;
  }
};

class RealClaude : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new test::ScratchDir();
    api_ = new test::FixtureServer("fake-anthropic-api.mjs", {*scratch_ / "requests.jsonl"});
    fs::create_directories(scratch_->path() / "home/.local/bin");
    fs::create_symlink(CLAUDE_CODE_PROGRAM, scratch_->path() / "home/.local/bin/claude");
    fs::create_directories(scratch_->path() / "work");
    // The program waits for piped input that never comes unless standard input is /dev/null.
    saved_stdin_ = ::dup(0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::close(null_fd);
  }
  static void TearDownTestSuite() {
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    delete api_;
    delete scratch_;
  }

  RealRun run(RunRequest request) {
    request.work_dir = work();
    if (request.project_id.empty()) request.project_id = "real-project";
    request.api_key = "sk-ant-fixture-key";
    auto sink = std::make_shared<test::RecordingSink>();
    Result<std::string> result = run_claude(request, Channel(1, sink));
    for (const std::string& text : sink->texts()) expect_table_event(text);
    return {std::move(result), sink->events()};
  }
  // A run that goes on beside the test until the test stops it. A failed check
  // that leaves the test early stops it first: waiting for it would hold the
  // test until its time is up, and hide what failed.
  struct BackgroundRun {
    std::string project_id;
    std::future<RealRun> result;
    RealRun get() { return result.get(); }
    ~BackgroundRun() {
      // Again until it has ended: a run that is not registered yet cannot be stopped.
      while (result.valid() && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        stop_claude(project_id, std::chrono::milliseconds(0));
      }
    }
  };
  BackgroundRun start(const RunRequest& request) {
    return {request.project_id, std::async(std::launch::async, [this, request] { return run(request); })};
  }
  static std::string work() { return *scratch_ / "work"; }
  static Json last_request() {
    std::istringstream lines(test::read_file(*scratch_ / "requests.jsonl"));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return Json::parse(last);
  }

  ScopedEnv home_{"HOME", *scratch_ / "home"};
  ScopedEnv base_url_{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(api_->port())};
  ScopedEnv quiet_{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  // Tests run as root in CI, where the program refuses to skip permissions otherwise.
  ScopedEnv sandbox_{"IS_SANDBOX", "1"};
  ScopedEnv no_proxy_{"NO_PROXY", "127.0.0.1"};

  static test::ScratchDir* scratch_;
  static test::FixtureServer* api_;
  static int saved_stdin_;
};

test::ScratchDir* RealClaude::scratch_ = nullptr;
test::FixtureServer* RealClaude::api_ = nullptr;
int RealClaude::saved_stdin_ = -1;

TEST_F(RealClaude, AnswersAPlainPrompt) {
  RunRequest request;
  request.prompt = "hello there";
  request.model = "claude-sonnet-4-5";
  request.max_turns = 3;
  request.system_prompt = "Answer briefly. VELMO-SYSTEM-MARK";
  const RealRun real = run(request);
  const std::string answer = "echo: hello there (user turns: 1)";
  ASSERT_TRUE(real.result.ok()) << real.result.error();
  EXPECT_EQ(real.result.value(), answer);
  ASSERT_FALSE(real.of("init").empty());
  EXPECT_EQ(real.of("init").front()["model"], "claude-sonnet-4-5");
  EXPECT_EQ(real.of("text").back()["content"], answer);
  EXPECT_FALSE(real.of("usage").empty());
  ASSERT_EQ(real.of("result").size(), 1u);
  EXPECT_EQ(real.of("result")[0]["text"], answer);
  EXPECT_EQ(real.of("result")[0]["is_error"], false);
  EXPECT_EQ(real.events.back()["type"], "result");
  const Json sent = last_request();
  EXPECT_EQ(sent["model"], "claude-sonnet-4-5");
  EXPECT_NE(sent["system"].dump().find("VELMO-SYSTEM-MARK"), std::string::npos);
}

TEST_F(RealClaude, TakesAPromptThatStartsWithADash) {
  RunRequest request;
  request.prompt = "- item one";
  request.model = "claude-sonnet-4-5";
  const RealRun real = run(request);
  ASSERT_TRUE(real.result.ok()) << real.result.error();
  EXPECT_EQ(real.result.value(), "echo: - item one (user turns: 1)");
}

TEST_F(RealClaude, WritesAFileThroughAToolUse) {
  const std::string target = work() + "/notes.txt";
  fs::remove(target);
  RunRequest request;
  request.prompt = "WRITE_FILE " + target + " hello from the fixture";
  request.model = "claude-sonnet-4-5";
  request.permission_mode = true;
  const RealRun real = run(request);
  ASSERT_TRUE(real.result.ok()) << real.result.error();
  EXPECT_TRUE(real.result.value().starts_with("Done: ")) << real.result.value();
  ASSERT_EQ(real.of("tool_use").size(), 1u);
  const Json tool = real.of("tool_use")[0];
  EXPECT_EQ(tool["tool"], "Write");
  EXPECT_EQ(tool["file_path"], target);
  EXPECT_EQ(tool["content"], "hello from the fixture");
  EXPECT_EQ(tool["input"], (Json{{"content", "hello from the fixture"}, {"file_path", target}}));
  EXPECT_EQ(test::read_file(target), "hello from the fixture");
}

TEST_F(RealClaude, ResumesAndCompactsASession) {
  RunRequest first;
  first.prompt = "first";
  first.model = "claude-sonnet-4-5";
  const RealRun started = run(first);
  ASSERT_TRUE(started.result.ok()) << started.result.error();
  const std::string session = started.of("init").front()["session_id"];
  EXPECT_FALSE(session.empty());

  RunRequest second = first;
  second.prompt = "second";
  second.session_id = session;
  const RealRun resumed = run(second);
  ASSERT_TRUE(resumed.result.ok()) << resumed.result.error();
  EXPECT_EQ(resumed.result.value(), "echo: second (user turns: 2)");
  EXPECT_EQ(resumed.of("init").front()["session_id"], session);

  RunRequest compact = second;
  compact.prompt = "/compact";
  const RealRun compacted = run(compact);
  ASSERT_TRUE(compacted.result.ok()) << compacted.result.error();
  EXPECT_EQ(compacted.of("compact").size(), 1u);
}

TEST_F(RealClaude, WarnsFromStandardError) {
  // Given nothing to answer, the program says so on standard error and ends with 1.
  RunRequest request;
  request.prompt = "";
  request.model = "claude-sonnet-4-5";
  const RealRun real = run(request);
  ASSERT_FALSE(real.result.ok());
  const std::string complaint = "Error: Input must be provided either through stdin or as a prompt argument";
  EXPECT_TRUE(real.result.error().starts_with("Claude exited with code 1: " + complaint)) << real.result.error();
  ASSERT_EQ(real.of("warning").size(), 1u);
  EXPECT_TRUE(real.of("warning")[0]["message"].get<std::string>().starts_with(complaint));
}

// Far beyond what one command-line argument may hold (128 KiB).
std::string long_text(const std::string& first_line) {
  std::string text = first_line + "\n";
  for (int line = 0; text.size() < 200'000; ++line) text += "Zeile " + std::to_string(line) + ": grüße -- \"x\" \\n\n";
  return text + "END";
}

TEST_F(RealClaude, AnswersAPromptOfAnySizeByteForByte) {
  RunRequest request;
  request.prompt = long_text("- a long prompt from the phone");
  request.model = "claude-sonnet-4-5";
  request.permission_mode = true;
  const RealRun real = run(request);
  ASSERT_TRUE(real.result.ok()) << real.result.error();
  EXPECT_EQ(real.result.value(), "echo: " + request.prompt + " (user turns: 1)");
}

// Too long for one argument, or holding a NUL (a pin's text can bring one in).
TEST_F(RealClaude, TakesASystemPromptOfAnySizeAndAnyBytes) {
  for (const std::string& system_prompt : {long_text("VELMO-LONG-SYSTEM"), std::string("VELMO-PIN\0after the NUL", 24)}) {
    RunRequest request;
    request.prompt = "short question";
    request.model = "claude-sonnet-4-5";
    request.system_prompt = system_prompt;
    const RealRun real = run(request);
    ASSERT_TRUE(real.result.ok()) << real.result.error();
    EXPECT_EQ(real.result.value(), "echo: short question (user turns: 1)");
    const Json system = last_request()["system"];
    std::string sent = system.is_string() ? system.get<std::string>() : "";
    for (const Json& block : system.is_array() ? system : Json::array()) sent += block.value("text", "");
    EXPECT_NE(sent.find(system_prompt), std::string::npos);
  }
}

TEST_F(RealClaude, StopsARunThatWaitsForTheApi) {
  RunRequest request;
  request.prompt = "STALL";
  request.model = "claude-sonnet-4-5";
  request.project_id = "alert-stall";
  BackgroundRun running = start(request);
  ASSERT_TRUE(test::eventually([] { return CLAUDE_PROCESSES.find("alert-stall").has_value(); }));
  // Stop it while it waits for the API's answer.
  ASSERT_TRUE(test::eventually([] { return test::read_file(*scratch_ / "requests.jsonl").find("STALL") != std::string::npos; }));
  EXPECT_TRUE(stop_claude("alert-stall"));
  const RealRun real = running.get();
  ASSERT_FALSE(real.result.ok());
  // It ends on the stop's SIGTERM: 128 + 15.
  EXPECT_TRUE(real.result.error().starts_with("Claude exited with code 143: ")) << real.result.error();
  EXPECT_FALSE(CLAUDE_PROCESSES.find("alert-stall"));
}

// The id of the process whose command line is exactly `words`, if any.
std::optional<pid_t> process_running(const std::vector<std::string>& words) {
  std::string wanted;
  for (const std::string& word : words) wanted += word + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (test::read_file(entry.path() / "cmdline") == wanted) return std::stoi(name);
  }
  return std::nullopt;
}

// Claude Code runs its Bash tool in a session of its own; a stop must end the
// tool's process too, run in the foreground or in the background, also when
// Claude Code is killed before it could end it (no grace).
TEST_F(RealClaude, AStopEndsTheToolsProcess) {
  struct Case {
    std::string kind;
    std::chrono::milliseconds grace;
  } cases[] = {{"BASH", kRunEndGrace}, {"BASH_BACKGROUND", kRunEndGrace}, {"BASH", std::chrono::milliseconds(0)}};
  int unique = 3000 + ::getpid() % 5000;
  for (const auto& [kind, grace] : cases) {
    SCOPED_TRACE(kind + " with a grace of " + std::to_string(grace.count()) + " ms");
    const std::string seconds = std::to_string(unique++);
    RunRequest request;
    request.prompt = kind + " sleep " + seconds;
    request.model = "claude-sonnet-4-5";
    request.permission_mode = true;
    request.project_id = "tool-" + kind;
    BackgroundRun running = start(request);
    std::optional<pid_t> tool;
    ASSERT_TRUE(test::eventually([&] { return (tool = process_running({"sleep", seconds})).has_value(); }));
    const unsigned long long tool_start = test::running_since(*tool).value();
    if (kind == "BASH_BACKGROUND") {
      // The run goes on after the tool's answer, with the command still running.
      ASSERT_TRUE(test::eventually([] {
        return test::read_file(*scratch_ / "requests.jsonl").find("tool_result") != std::string::npos;
      }));
    }

    const auto stopped_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_claude(request.project_id, grace));
    const RealRun real = running.get();
    ASSERT_FALSE(real.result.ok());
    EXPECT_TRUE(real.result.error().starts_with("Claude exited with code ")) << real.result.error();
    EXPECT_TRUE(test::eventually([&] { return test::has_ended(*tool, tool_start); })) << "sleep " << seconds << " outlived the stop";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at);
    std::cout << kind << ", grace " << grace.count() << " ms: the tool's process ended " << took.count() << " ms after the stop (" << real.result.error() << ")\n";
  }
}

}  // namespace
}  // namespace velmo::runner
