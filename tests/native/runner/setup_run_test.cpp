// The streamed set-up runs (sign-in and installation) with the fake program.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <future>

#include "runner/run_registry.h"
#include "runner/setup_run.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::FakeClaudeHome;
using test::RecordingSink;

// Events are compared as the exact text the sink received, so key order and spacing count. The
// message goes through the JSON writer, which lets a case hold a raw carriage return and still
// match its escaped form.
std::string progress(const std::string& message) { return Json{{"type", "progress"}, {"message", message}}.dump(); }
const std::string kDoneTrue = R"({"success":true,"type":"done"})";
const std::string kDoneFalse = R"({"success":false,"type":"done"})";

struct SetupOutcome {
  Result<std::string> result;
  std::vector<std::string> events;
};

// The progress events of two streams, whose interleaving is not fixed, in
// sorted order followed by the last event.
std::vector<std::string> progress_then_last(std::vector<std::string> events) {
  // The guard comes first because end() - 1 is not valid on an empty list. The last event keeps
  // its place, so a done event sent too early still fails the comparison: {two, one, done} becomes
  // {one, two, done}, but {two, done, one} keeps "one" at the end.
  if (events.empty()) return events;
  std::sort(events.begin(), events.end() - 1);
  return events;
}

// Runs the body on the calling thread and reads the sink only after it has returned, so an event
// sent later would be missing from the outcome.
SetupOutcome run_with(Result<std::string> (*body)(const Channel&)) {
  auto sink = std::make_shared<RecordingSink>();
  Result<std::string> result = body(Channel(3, sink));
  return {std::move(result), sink->texts()};
}

// The installer's texts around the fake program.
Result<std::string> install_with_fake(const Channel& on_event) {
  // The command is built for its result and error texts only. Program and arguments are replaced
  // before the run, so no real installer is started for the address.
  SetupCommand command = installer_command("https://127.0.0.1:9");
  command.program = FAKE_CLAUDE_PATH;
  command.arguments = {};
  return run_setup(command, on_event);
}

TEST(SetupRun, ForwardsEveryLineThenDone) {
  FakeClaudeHome home;
  struct Case {
    const char* name;
    // A doubled backslash reaches the fake as an escape that it turns into a byte, while a plain
    // \n separates script lines. The first case thus emits first, LF, CR, LF, last: the CR before
    // a line feed is dropped, giving an empty message, and the unfinished "last" still counts as a
    // line.
    std::string script;
    std::vector<std::string> events;  // in order; both streams only where one of them is used
    std::string login_result;
  } cases[] = {
      {"three lines, the last without line feed", "raw first\\n\\r\\nlast", {progress("first"), progress(""), progress("last"), kDoneTrue}, "logged_in"},
      {"blanks and a lone carriage return are kept", "out   padded  \nraw a\\rb\\n", {progress("  padded  "), progress("a\rb"), kDoneTrue}, "logged_in"},
      {"no output at all", "exit 0", {kDoneTrue}, "logged_in"},
      {"standard error lines count as progress", "err visit https://example.test/code", {progress("visit https://example.test/code"), kDoneTrue}, "logged_in"},
      {"invalid UTF-8 on standard output ends its reading", "out one\nraw \\xff\\n", {progress("one"), kDoneTrue}, "logged_in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.script(c.script);
    const SetupOutcome outcome = run_with(login_claude);
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.result.value(), c.login_result);
  }
}

TEST(SetupRun, InvalidUtf8OnStandardErrorEndsOnlyThatStream) {
  FakeClaudeHome home;
  // The bad bytes come before the sleep, so "still here" is written after them and shows that
  // standard output is still being read. The bad line itself gives no event.
  home.script("err warn one\nerrraw \\xff\\n\nsleep 50\nout still here");
  const SetupOutcome outcome = run_with(login_claude);
  EXPECT_EQ(progress_then_last(outcome.events),
            progress_then_last({progress("warn one"), progress("still here"), kDoneTrue}));
  EXPECT_EQ(outcome.result.value(), "logged_in");
}

TEST(SetupRun, AFailingExitGivesItsLinesDoneFalseAndTheFixedText) {
  FakeClaudeHome home;
  home.script("out line one\nerr line two\nexit 1");
  const std::vector<std::string> expected = progress_then_last({progress("line one"), progress("line two"), kDoneFalse});
  const SetupOutcome login = run_with(login_claude);
  EXPECT_EQ(progress_then_last(login.events), expected);
  // The fixed text carries neither the exit code nor the standard error line; those lines reach
  // the caller only as progress events.
  EXPECT_EQ(login.result.error(), "Login failed");
  const SetupOutcome install = run_with(install_with_fake);
  EXPECT_EQ(progress_then_last(install.events), expected);
  EXPECT_EQ(install.result.error(), "Installation failed");
}

TEST(SetupRun, InstallerSucceedsWithItsOwnText) {
  FakeClaudeHome home;
  home.script("out ok");
  const SetupOutcome install = run_with(install_with_fake);
  EXPECT_EQ(install.events, (std::vector<std::string>{progress("ok"), kDoneTrue}));
  EXPECT_EQ(install.result.value(), "installed");
}

TEST(SetupRun, AProgramThatCannotStartSendsNothing) {
  test::ScratchDir empty_home;
  test::ScopedEnv home("HOME", empty_home.path().string());
  const SetupOutcome login = run_with(login_claude);
  EXPECT_EQ(login.result.error(), "Failed to start login: No such file or directory");
  // Not even a done event is sent when the start fails; the error result is the only report.
  EXPECT_TRUE(login.events.empty());

  SetupCommand command = installer_command("https://127.0.0.1:9");
  command.program = "velmo-no-such-program";
  // run_setup is called directly because run_with takes a plain function pointer, which cannot
  // carry the changed command.
  auto sink = std::make_shared<RecordingSink>();
  EXPECT_EQ(run_setup(command, Channel(3, sink)).error(), "Failed to start installer: No such file or directory");
  EXPECT_TRUE(sink->texts().empty());
}

// The program's end ends the sign-in and the installer too. What the
// installer started in a session of its own goes with it; what the sign-in
// started (the user's browser) is left.
TEST(SetupRun, TheProgramsEndEndsTheSignInAndTheInstaller) {
  FakeClaudeHome home;
  // The order matters: record comes before detach, so once setup.detached exists the child's id
  // has been recorded too.
  home.script("record " + home.path("setup.json") + "\ndetach " + home.path("setup.detached") + "\nhang");
  struct Case {
    const char* name;
    Result<std::string> (*body)(const Channel&);
    std::string error;
    bool started_process_ends;
  } cases[] = {
      {"sign-in", login_claude, "Login failed", false},
      {"installer", install_with_fake, "Installation failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous case would end the wait below at once and yield the ids of old
    // processes.
    std::filesystem::remove(home.path("setup.json"));
    std::filesystem::remove(home.path("setup.detached"));
    auto setup = std::async(std::launch::async, [&] { return run_with(c.body); });
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("setup.detached")); }));
    const pid_t child = Json::parse(test::read_file(home.path("setup.json")))["pid"].get<pid_t>();
    const pid_t detached = std::stoi(test::read_file(home.path("setup.detached")));
    // Taken while the process is still running, since the id alone could later belong to another
    // process.
    const unsigned long long detached_start = test::running_since(detached).value();

    end_all_runs(std::chrono::milliseconds(300));
    const bool ended = setup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The script hangs, so without this kill the get() below would block forever instead of
    // letting the test fail.
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the set-up run outlived the program's end";
    EXPECT_EQ(setup.get().result.error(), c.error);
    if (c.started_process_ends) {
      EXPECT_TRUE(test::eventually([&] { return test::has_ended(detached, detached_start); }));
    } else {
      // The sign-in's process is meant to survive, so the test has to end it itself.
      EXPECT_FALSE(test::has_ended(detached, detached_start));
      ::kill(detached, SIGKILL);
    }
    // The end leaves the shared registry refusing new children, which would fail the next case and
    // later tests in this process.
    CLAUDE_PROCESSES.reopen();
  }
}

}  // namespace
}  // namespace velmo::runner
