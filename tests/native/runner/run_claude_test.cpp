// run_claude with the scriptable fake: command line, environment, the stream
// table end to end, how a run settles, and early failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "runner/claude_location.h"
#include "runner/run_claude.h"
#include "runner/run_registry.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::FakeClaudeHome;
using test::RecordingSink;
using test::ScopedEnv;

// What one run gave: its settled result and the events its sink took, split so that a case can
// list warnings apart from the rest. The order between a warning and another event is lost by the
// split.
struct Outcome {
  Result<std::string> result;
  std::vector<std::string> events;    // every event but warnings, in order
  std::vector<std::string> warnings;  // warning messages, in order
};

Outcome run(const RunRequest& request) {
  // The sink is shared with the channel, so its texts can still be read here once run_claude has
  // returned. The loop reads them once, so an event sent after the return would be missing from
  // the outcome.
  auto sink = std::make_shared<RecordingSink>();
  Result<std::string> result = run_claude(request, Channel(1, sink));
  Outcome outcome{std::move(result), {}, {}};
  for (const std::string& text : sink->texts()) {
    // Parsed only to sort the event by its type. The text itself is what gets stored, so
    // comparisons also cover key order and number format, such as 0.0 against 0.
    const Json event = Json::parse(text);
    if (event["type"] == "warning") {
      outcome.warnings.push_back(event["message"]);
    } else {
      outcome.events.push_back(text);
    }
  }
  return outcome;
}

// The smallest request that runs: the options stay at their defaults and a test sets what it
// needs. The fixed key project-1 is the one the registry checks below look up, so changing it here
// means changing it there.
RunRequest request_in(const FakeClaudeHome& home, std::string prompt = "hello") {
  RunRequest request;
  request.work_dir = home.work();
  request.prompt = std::move(prompt);
  request.project_id = "project-1";
  return request;
}

// Reads the file anew at each call, so it shows the latest run that recorded. A missing file reads
// as "" and makes the parse throw, hence callers first assert that the run succeeded.
Json recorded(const FakeClaudeHome& home) { return Json::parse(test::read_file(home.path("record.json"))); }

// Leaves out argv[0], the program's own path, which the command line test checks separately.
std::vector<std::string> arguments_seen(const FakeClaudeHome& home) {
  std::vector<std::string> argv = recorded(home)["argv"];
  return {argv.begin() + 1, argv.end()};
}

// Every expected command line begins with these, in this order; options are expected after them.
const std::vector<std::string> kFixed = {"--print", "--verbose", "--output-format", "stream-json"};

// Works on a copy, so kFixed stays as it is for the next case.
std::vector<std::string> fixed_then(std::vector<std::string> rest) {
  std::vector<std::string> all = kFixed;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

TEST(RunClaude, BuildsTheCommandLineFromTheArgumentsAndGivesThePromptOnStandardInput) {
  FakeClaudeHome home;
  home.script("record " + home.path("record.json"));
  // One argument may hold 128 KiB less one byte; a longer system prompt goes as a file.
  const std::string longest_argument(128 * 1024 - 1, 's');
  // 128 * 1024 - 1 is 131071 bytes, which with the closing NUL fills 128 KiB exactly. This string
  // is one byte longer and so the shortest that has to go as a file.
  const std::string too_long = longest_argument + "!";
  // The explicit length 5 counts the line feed, the NUL and "end". Without it the string would be
  // cut at the NUL, and the case would no longer show that standard input carries NUL bytes.
  const std::string long_prompt = std::string(200'000, 'p') + std::string("\n\0end", 5);
  // 6 + 1 + 4 = 11 bytes, given as a length so that the text after the NUL is kept.
  const std::string nul_inside("pinned\0text", 11);
  // A case changes a fresh request through set and names what the child should see. The defaults
  // are the prompt of request_in and no passed file, so only cases that differ spell out input or
  // passed_file.
  struct Case {
    const char* name;
    std::function<void(RunRequest&)> set;
    std::vector<std::string> arguments;
    std::string input = "hello";
    std::string passed_file = "";
  } cases[] = {
      {"only the required ones", [](RunRequest&) {}, kFixed},
      {"empty and zero values add nothing",
       [](RunRequest& r) {
         // Set but empty is expected to act like not set: no option with an empty value may reach
         // the command line.
         r.model = "", r.max_turns = 0, r.system_prompt = "", r.permission_mode = false, r.session_id = "",
         r.api_key = "";
       },
       kFixed},
      {"every option, in order",
       [](RunRequest& r) {
         // 4294967295 is the largest unsigned 32-bit value, so a signed conversion on the way
         // would show as a negative number. The spaces and line feed around the system prompt must
         // arrive untrimmed.
         r.model = "claude-sonnet-4-5", r.max_turns = 4294967295u, r.system_prompt = " be brief \n",
         r.permission_mode = true, r.session_id = "abc-123", r.prompt = "--help";
       },
       fixed_then({"--model", "claude-sonnet-4-5", "--max-turns", "4294967295", "--system-prompt", " be brief \n",
                   "--dangerously-skip-permissions", "--resume=abc-123"}),
       "--help"},
      {"a session id that looks like an option stays the option's value",
       [](RunRequest& r) { r.session_id = "--dangerously-skip-permissions"; },
       fixed_then({"--resume=--dangerously-skip-permissions"})},
      {"a prompt that starts with a dash stays the prompt", [](RunRequest& r) { r.prompt = "- item one", r.max_turns = 4; },
       fixed_then({"--max-turns", "4"}), "- item one"},
      {"an empty prompt is still given", [](RunRequest& r) { r.prompt = ""; }, kFixed, ""},
      {"a prompt far over one argument's bound", [&](RunRequest& r) { r.prompt = long_prompt; }, kFixed, long_prompt},
      {"the longest system prompt one argument holds",
       [&](RunRequest& r) { r.system_prompt = longest_argument; }, fixed_then({"--system-prompt", longest_argument})},
      {"a longer system prompt is read from a file",
       [&](RunRequest& r) { r.system_prompt = too_long; }, fixed_then({"--system-prompt-file", "/dev/fd/3"}), "hello",
       too_long},
      {"a system prompt holding a NUL is read from a file, NUL and all",
       [&](RunRequest& r) { r.system_prompt = nul_inside; }, fixed_then({"--system-prompt-file", "/dev/fd/3"}), "hello",
       nul_inside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request = request_in(home);
    c.set(request);
    const Outcome outcome = run(request);
    // Must stop the test on failure: after a failed start the record would be missing or still
    // that of the case before.
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    EXPECT_EQ(arguments_seen(home), c.arguments);
    EXPECT_EQ(recorded(home)["stdin"], c.input);
    // The command line only names /dev/fd/3, so the bytes readable there are compared too. Without
    // a passed file the record holds "".
    EXPECT_EQ(recorded(home)["fd3"], c.passed_file);
    EXPECT_EQ(recorded(home)["cwd"], home.work());
    EXPECT_EQ(recorded(home)["argv"][0], home.claude());
  }
}

TEST(RunClaude, GivesTheChildItsOwnPathHomeAndKey) {
  FakeClaudeHome home;
  home.script("record " + home.path("record.json"));
  // A variable the runner has no interest in, to show that the rest of the environment is passed
  // on.
  ScopedEnv marker("VELMO_INHERITED_MARKER", "kept");
  // Holds a folder that the expected PATH lacks, so the check below tells a replaced PATH from an
  // extended one.
  ScopedEnv path("PATH", "/opt/elsewhere/bin:/usr/bin:/bin");
  struct Case {
    // For inherited_key nullopt unsets the variable, which keeps a key in the environment of
    // whoever runs the tests out of the case. For child_key it means the variable is absent, not
    // empty.
    const char* name;
    std::optional<std::string> inherited_key;
    std::optional<std::string> api_key;
    std::optional<std::string> child_key;
  } cases[] = {
      {"no key anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"inherited key stays without apiKey", "inherited", std::nullopt, "inherited"},
      {"inherited key stays with an empty apiKey", "inherited", "", "inherited"},
      {"apiKey replaces the inherited key", "inherited", "sk-test-key", "sk-test-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so the previous value is back before the next case sets its
    // own.
    ScopedEnv key("ANTHROPIC_API_KEY", c.inherited_key);
    RunRequest request = request_in(home);
    request.api_key = c.api_key;
    ASSERT_TRUE(run(request).result.ok());
    const Json env = recorded(home)["env"];
    EXPECT_EQ(env["PATH"], home.path(".local/bin") + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/snap/bin");
    EXPECT_EQ(env["HOME"], home.root());
    EXPECT_EQ(env["VELMO_INHERITED_MARKER"], "kept");
    if (c.child_key) {
      EXPECT_EQ(env["ANTHROPIC_API_KEY"], *c.child_key);
    } else {
      EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
    }
  }
}

TEST(RunClaude, TheChildGetsNoOtherDescriptorOfTheProgram) {
  FakeClaudeHome home;
  home.script("record " + home.path("record.json"));
  const std::string held = home.path("held");
  test::write_file(held, "not for the child");
  const std::string long_system_prompt(200'000, 's');
  // Run both ways because a passed file takes descriptor 3 in the child: 200,000 bytes is over the
  // 131,071 one argument may hold, so the second pass uses that route.
  for (const std::optional<std::string>& system_prompt : {std::optional<std::string>(), std::optional(long_system_prompt)}) {
    SCOPED_TRACE(system_prompt ? "with a passed file" : "without");
    // Opened as careless code would, without close-on-exec.
    const int inheritable = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(inheritable, 0);
    RunRequest request = request_in(home);
    request.system_prompt = system_prompt;
    const Outcome outcome = run(request);
    ::close(inheritable);
    // The descriptor is closed before this check, because a failing ASSERT leaves the test at once
    // and would keep it open.
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    // What the descriptors point to, not their numbers: a number may be used for something else in
    // the child, while the path of the held file gives it away under any number.
    const std::vector<std::string> targets = recorded(home)["fds"];
    EXPECT_EQ(std::count(targets.begin(), targets.end(), held), 0);
    EXPECT_EQ(recorded(home)["fd3"], system_prompt.value_or(""));
  }
}

TEST(RunClaude, FallsBackToTheDefaultHomeWhenHomeIsUnset) {
  ScopedEnv home("HOME", std::nullopt);
  // Asks for the environment directly, without starting a child, since no fake is installed under
  // the default home.
  const auto environment = claude_environment(RunRequest{}, home_folder());
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Compares the whole list, so order counts, and an empty request must add no ANTHROPIC_API_KEY
  // entry.
  EXPECT_EQ(environment, (Entries{{"PATH", "/home/user/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/snap/bin"},
                                  {"HOME", "/home/user"}}));
}

// One script for the fake and all that its run should give. An empty string in resolves still
// means success with an empty text; only nullopt turns the case into a rejection.
struct StreamCase {
  const char* name;
  std::string script;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  std::optional<std::string> resolves;  // otherwise rejects with `rejects`
  std::string rejects = "";
};

// Runs the cases one after another in one home, rewriting the script each time. It returns void
// because the ASSERT macros need that; a failing one ends this function and skips the remaining
// cases.
void expect_stream_cases(const std::vector<StreamCase>& cases) {
  FakeClaudeHome home;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    home.script(c.script);
    const Outcome outcome = run(request_in(home));
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.warnings, c.warnings);
    if (c.resolves) {
      ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
      EXPECT_EQ(outcome.result.value(), *c.resolves);
    } else {
      ASSERT_FALSE(outcome.result.ok());
      EXPECT_EQ(outcome.result.error(), c.rejects);
    }
    // The entry must be gone once the run has settled, or a stop by this key would find a child
    // that has already ended.
    EXPECT_FALSE(CLAUDE_PROCESSES.find("project-1"));
  }
}

// The event for a system line that names neither model nor session: the model becomes "unknown"
// and the session id "". Keys stand in the order dump writes them, which is alphabetical.
const std::string kInitUnknown = R"({"model":"unknown","session_id":"","type":"init"})";

TEST(RunClaude, StreamsTheEventsOfEachOutputLine) {
  // Worked through: the cache case sums 11 + 100 + 1000 to 1111 input tokens, and 5.0 counts as 0
  // because it is not an integer. With two result lines the second brings its own error flag,
  // turns and cost, but having no text it keeps "first".
  expect_stream_cases({
      {"blank, non-JSON and array lines give nothing", "out \nout    \nout not json at all\nout [1,2,3]\n", {}, {}, ""},
      {"crlf reads like lf", R"(raw {"type":"system","subtype":"init","model":"m","session_id":"s"}\r\n)",
       {R"({"model":"m","session_id":"s","type":"init"})"}, {}, ""},
      {"system without subtype", R"(out {"type":"system"})", {kInitUnknown}, {}, ""},
      {"init may come more than once", "out {\"type\":\"system\"}\nout {\"type\":\"system\",\"model\":\"m\"}",
       {kInitUnknown, R"({"model":"m","session_id":"","type":"init"})"}, {}, ""},
      {"compact boundary", R"(out {"type":"system","subtype":"compact_boundary"})", {R"({"type":"compact"})"}, {}, ""},
      {"zero usage gives no event",
       R"(out {"type":"assistant","message":{"usage":{"input_tokens":0,"output_tokens":0}}})", {}, {}, ""},
      {"float token counts count as zero",
       R"(out {"type":"assistant","message":{"usage":{"input_tokens":5.0,"output_tokens":2}}})",
       {R"({"input_tokens":0,"output_tokens":2,"type":"usage"})"}, {}, ""},
      {"cache tokens join the input of a result",
       R"(out {"type":"result","result":"ok","usage":{"input_tokens":11,"cache_read_input_tokens":100,"cache_creation_input_tokens":1000,"output_tokens":1}})",
       {R"({"input_tokens":1111,"output_tokens":1,"type":"usage"})",
        R"({"cost_usd":0.0,"is_error":false,"text":"ok","turns":0,"type":"result"})"},
       {}, "ok"},
      {"the later of two result lines decides",
       "out {\"type\":\"result\",\"result\":\"first\",\"is_error\":true}\n"
       "out {\"type\":\"result\",\"is_error\":false,\"num_turns\":2,\"total_cost_usd\":0.5}",
       {R"({"cost_usd":0.0,"is_error":true,"text":"first","turns":0,"type":"result"})",
        R"({"cost_usd":0.5,"is_error":false,"text":"first","turns":2,"type":"result"})"},
       {}, "first"},
      {"assistant text is never the final text",
       R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"thinking aloud"}]}})",
       {R"({"content":"thinking aloud","type":"text"})"}, {}, ""},
      {"a last line without line feed is read", R"(raw {"type":"result","result":"tail"})",
       {R"({"cost_usd":0.0,"is_error":false,"text":"tail","turns":0,"type":"result"})"}, {}, "tail"},
      {"a tool input nested 100,000 levels is passed over and the run goes on",
       R"(out {"type":"assistant","message":{"content":[{"type":"tool_use","name":"T","input":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}]}}\n" +
           R"(out {"type":"result","result":"after"})",
       {R"({"cost_usd":0.0,"is_error":false,"text":"after","turns":0,"type":"result"})"}, {}, "after"},
  });
}

TEST(RunClaude, SettlesByExitCodeResultAndStandardError) {
  const std::string result_partial = R"({"cost_usd":0.0,"is_error":false,"text":"partial","turns":0,"type":"result"})";
  // The order of decision: a result marked as error rejects with its text whatever the exit code,
  // any other result resolves even after exit 3, and only without a result does the exit code
  // decide. Standard error lines are trimmed and blank ones dropped; {"json":1} and [1] stay in
  // the error message but are not sent as warnings.
  expect_stream_cases({
      {"exit 0 without a result resolves empty", "exit 0", {}, {}, ""},
      {"is_error with an empty result rejects empty", R"(out {"type":"result","result":"","is_error":true})",
       {R"({"cost_usd":0.0,"is_error":true,"text":"","turns":0,"type":"result"})"}, {}, std::nullopt, ""},
      {"is_error with a text rejects with it despite a failing exit",
       "out {\"type\":\"result\",\"result\":\"quota\",\"is_error\":true}\nexit 2",
       {R"({"cost_usd":0.0,"is_error":true,"text":"quota","turns":0,"type":"result"})"}, {}, std::nullopt, "quota"},
      {"exit 3 with a result text resolves", "out {\"type\":\"result\",\"result\":\"partial\"}\nexit 3",
       {result_partial}, {}, "partial"},
      {"exit 3 without a result rejects with trimmed standard error",
       "err   boom  \nerr {\"json\":1}\nerr \nerr   [1]\nerr second\\tline\nexit 3", {}, {"boom", "second\tline"},
       std::nullopt, "Claude exited with code 3: boom\n{\"json\":1}\n[1]\nsecond\tline"},
      {"exit 3 with nothing on standard error", "exit 3", {}, {}, std::nullopt, "Claude exited with code 3: "},
      {"warnings written late are all sent before the run settles",
       "out {\"type\":\"result\",\"result\":\"partial\"}\nerr late one\nsleep 100\nerr late two", {result_partial},
       {"late one", "late two"}, "partial"},
  });
}

TEST(RunClaude, ReadFailureRejectsReleasesAndEndsTheChild) {
  FakeClaudeHome home;
  // The valid line comes first to show that events before the bad byte are still sent. The 60 s
  // sleep outlasts the 20 s wait at the end, so a child left to itself fails the test.
  home.script("record " + home.path("record.json") + "\nout {\"type\":\"system\"}\nraw bad \\xff byte\\n\nsleep 60000\n");
  auto sink = std::make_shared<RecordingSink>();
  // Called without the run helper because the sent texts are compared as one list, so a stray
  // warning would show as well.
  const Result<std::string> result = run_claude(request_in(home), Channel(1, sink));
  EXPECT_EQ(result.error(), "Read error: stream did not contain valid UTF-8");
  EXPECT_FALSE(CLAUDE_PROCESSES.find("project-1"));
  EXPECT_FALSE(stop_claude("project-1"));
  EXPECT_EQ(sink->texts(), std::vector<std::string>{kInitUnknown});
  // Reaped in the background once it has ended, so its id goes away.
  const pid_t pid = recorded(home)["pid"].get<pid_t>();
  // Signal 0 sends nothing and only asks whether the id exists. It still succeeds for a child that
  // has ended but is not reaped, so this turns true only after the reaping.
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; })) << "the child still runs";
}

TEST(RunClaude, StartFailureSendsNothingAndLeavesTheRegistryAlone) {
  FakeClaudeHome home;
  home.script("record " + home.path("record.json"));
  // Registered under the key the requests below use, so a failed start that replaced or released
  // the entry would change what find returns. The id is only compared; the test sends it no
  // signal.
  CLAUDE_PROCESSES.register_process("project-1", 0, std::make_shared<StoppableChild>(424242));
  // Each case spoils one field and gives the full error text. A bad work folder is reported
  // without the program's path, a NUL in an argument or the key with it. The explicit lengths,
  // such as 3 + 1 + 4 = 8 for "cut\0here", keep the bytes after the NUL.
  struct Case {
    const char* name;
    std::function<void(RunRequest&)> set;
    std::string description;
  } cases[] = {
      {"missing work folder", [&](RunRequest& r) { r.work_dir = home.path("no-such-folder"); },
       "Failed to start claude: the project folder " + home.path("no-such-folder") + " does not exist"},
      {"relative work folder", [&](RunRequest& r) { r.work_dir = "work"; },
       "Failed to start claude: the project folder work is not an absolute path"},
      {"empty work folder", [&](RunRequest& r) { r.work_dir = ""; },
       "Failed to start claude: the project folder  is not an absolute path"},
      {"a file as work folder", [&](RunRequest& r) { r.work_dir = home.claude(); },
       "Failed to start claude: the project folder " + home.claude() + " is not a folder"},
      {"a folder below a file", [&](RunRequest& r) { r.work_dir = home.claude() + "/sub"; },
       "Failed to start claude: the project folder " + home.claude() + "/sub: Not a directory"},
      {"NUL inside the model", [](RunRequest& r) { r.model = std::string("cut\0here", 8); },
       "Failed to start claude (" + home.claude() + "): the model holds a NUL byte"},
      {"NUL inside the session id", [](RunRequest& r) { r.session_id = std::string("cut\0here", 8); },
       "Failed to start claude (" + home.claude() + "): the session id holds a NUL byte"},
      {"NUL inside the API key", [](RunRequest& r) { r.api_key = std::string("sk\0secret", 9); },
       "Failed to start claude (" + home.claude() + "): the API key holds a NUL byte"},
      {"NUL inside the work folder", [&](RunRequest& r) { r.work_dir = home.work() + std::string("\0x", 2); },
       "Failed to start claude: the project folder " + home.work() + std::string("\0x", 2) + " holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request = request_in(home);
    c.set(request);
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.result.error(), c.description);
    EXPECT_TRUE(outcome.events.empty() && outcome.warnings.empty());
    EXPECT_EQ(CLAUDE_PROCESSES.find("project-1"), 424242);
    // Recording is the script's first step, so the missing file shows that the fake did not run.
    EXPECT_FALSE(std::filesystem::exists(home.path("record.json")));
  }
  // Takes the entry out again, as the registry is shared with the other tests of this program, and
  // confirms that it was still there to be taken.
  EXPECT_TRUE(CLAUDE_PROCESSES.stop("project-1").child);
}

TEST(RunClaude, NotInstalledFailsToStartAtTheHomeCandidate) {
  test::ScratchDir empty_home;
  ScopedEnv home("HOME", empty_home.path().string());
  // Filled by hand because request_in wants a FakeClaudeHome, which would install the fake. The
  // work folder exists, so the error is about the program and not the folder.
  RunRequest request;
  request.work_dir = empty_home.path().string();
  request.project_id = "project-1";
  EXPECT_EQ(run(request).result.error(),
            "Failed to start claude (" + empty_home.path().string() + "/.local/bin/claude): No such file or directory");
}

TEST(RunClaude, IgnoresSendsThatFail) {
  FakeClaudeHome home;
  // Gives three sends that fail, an init event, a warning and a result event, and the run must
  // still read to the end and settle with the result's text.
  home.script("out {\"type\":\"system\"}\nerr warn\nout {\"type\":\"result\",\"result\":\"still here\"}");
  EXPECT_EQ(run_claude(request_in(home), Channel(1, std::make_shared<test::GoneSink>())).value(), "still here");
}

}  // namespace
}  // namespace velmo::runner
