// The run registry and stopping a run by its key.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>

#include "runner/child_process.h"
#include "runner/run_claude.h"
#include "runner/run_registry.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::FakeClaudeHome;
using test::RecordingSink;

// A run on its own thread, as the task pool would run it.
class BackgroundRun {
 public:
  BackgroundRun(const FakeClaudeHome& home, const std::string& key, const std::string& prompt = "p")
      : sink_(std::make_shared<RecordingSink>()) {
    RunRequest request;
    request.work_dir = home.work();
    request.prompt = prompt;
    request.project_id = key;
    result_ = std::async(std::launch::async, [request, sink = sink_] { return run_claude(request, Channel(1, sink)); });
  }
  Result<std::string> result() { return result_.get(); }

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::future<Result<std::string>> result_;
};

pid_t registered(const std::string& key) {
  std::optional<pid_t> pid;
  EXPECT_TRUE(test::eventually([&] { return (pid = CLAUDE_PROCESSES.find(key)).has_value(); })) << key;
  return pid.value_or(0);
}

TEST(RunRegistry, ReleaseRemovesOnlyItsOwnEntry) {
  RunRegistry registry;
  const auto ten = std::make_shared<StoppableChild>(10);
  const auto eleven = std::make_shared<StoppableChild>(11);
  registry.register_process("p", 1, ten);
  registry.register_process("p", 2, eleven);
  registry.release_if_owned("p", *ten);
  EXPECT_EQ(registry.find("p"), 11);
  // A later child that was given the same id is still another child.
  registry.release_if_owned("p", StoppableChild(11));
  EXPECT_EQ(registry.find("p"), 11);
  registry.release_if_owned("p", *eleven);
  EXPECT_FALSE(registry.find("p"));
  registry.register_process("q", 3, std::make_shared<StoppableChild>(12));
  EXPECT_EQ(registry.stop("q").child->pid(), 12);
  EXPECT_FALSE(registry.stop("q").reached);
}

// Once the program ends its runs, a run whose child starts late (its task was
// already under way) must not leave that child behind.
TEST(RunRegistry, AChildRegisteredAfterTheEndIsKilled) {
  RunRegistry registry;
  const auto start = [] {
    Result<Child> child = spawn_child({"sleep", {"60"}, std::nullopt, {}, true});
    EXPECT_TRUE(child.ok()) << child.error();
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    return std::make_shared<StoppableChild>(child->pid);
  };
  const auto before = start();
  EXPECT_EQ(registry.register_process("p", 1, before), Admission::kRegistered);
  const auto taken = registry.take_all_running();
  ASSERT_EQ(taken.size(), 1u);
  taken[0]->kill();
  EXPECT_EQ(before->wait_for_exit().value(), 137);

  const auto late = start();
  EXPECT_EQ(registry.register_process("p", 2, late), Admission::kClosing);
  EXPECT_FALSE(registry.find("p"));
  // Killed at once: 128 + 9.
  EXPECT_EQ(late->wait_for_exit().value(), 137);

  // After an end that did not happen, children are taken again.
  registry.reopen();
  const auto again = start();
  EXPECT_EQ(registry.register_process("p", 3, again), Admission::kRegistered);
  EXPECT_EQ(registry.stop("p").child, again);
  again->kill();
  EXPECT_EQ(again->wait_for_exit().value(), 137);
}

// A stop that comes while a run is starting (Claude Code being located, its
// child being started) is kept for that start alone, and only while it lasts.
TEST(RunRegistry, AStopDuringAStartIsKeptForThatStartOnly) {
  RunRegistry registry;
  const auto child = [](pid_t pid) { return std::make_shared<StoppableChild>(pid); };

  const RunId stopped = registry.begin_start("p");
  EXPECT_FALSE(registry.stop_kept("p", stopped));
  const StopReach early = registry.stop("p");
  EXPECT_TRUE(early.reached);
  EXPECT_FALSE(early.child);
  EXPECT_TRUE(registry.stop_kept("p", stopped));
  EXPECT_FALSE(registry.stop("p").reached) << "a second stop of one start";
  // The child comes back to be ended, and no key reaches it.
  EXPECT_EQ(registry.register_process("p", stopped, child(10)), Admission::kStopped);
  EXPECT_FALSE(registry.find("p"));
  registry.end_start("p", stopped);

  // The kept stop went with its run: the key's next run starts and runs.
  const RunId next = registry.begin_start("p");
  EXPECT_FALSE(registry.stop_kept("p", next));
  EXPECT_EQ(registry.register_process("p", next, child(11)), Admission::kRegistered);
  EXPECT_EQ(registry.find("p"), 11);

  // Nothing is kept for a key without a run, nor for a run that ended without a child.
  EXPECT_FALSE(registry.stop("q").reached);
  const RunId failed = registry.begin_start("q");
  registry.end_start("q", failed);
  EXPECT_FALSE(registry.stop("q").reached);
  const RunId later = registry.begin_start("q");
  EXPECT_EQ(registry.register_process("q", later, child(12)), Admission::kRegistered);

  // A stop of one key leaves another key's start alone.
  const RunId other = registry.begin_start("r");
  EXPECT_EQ(registry.stop("q").child->pid(), 12);
  EXPECT_FALSE(registry.stop_kept("r", other));
  EXPECT_EQ(registry.register_process("r", other, child(13)), Admission::kRegistered);

  // Of two starts of one key the later owns the key's start and its stop.
  const RunId replaced = registry.begin_start("s");
  const RunId owner = registry.begin_start("s");
  EXPECT_TRUE(registry.stop("s").reached);
  EXPECT_FALSE(registry.stop_kept("s", replaced));
  EXPECT_EQ(registry.register_process("s", replaced, child(14)), Admission::kRegistered);
  EXPECT_EQ(registry.register_process("s", owner, child(15)), Admission::kStopped);
  EXPECT_EQ(registry.find("s"), 14);
}

// The stop and the registration on two threads at once, many times over:
// whichever comes first, the stop reaches the run, and exactly one of the two
// hands the child over to be ended.
TEST(RunRegistry, AStopRacingTheRegistrationAlwaysEndsTheChild) {
  RunRegistry registry;
  int taken_by_the_stop = 0;
  int stopped_at_registration = 0;
  for (int round = 0; round < 500; ++round) {
    const RunId run = registry.begin_start("p");
    // Never signalled: only the registry's answers are looked at.
    const auto child = std::make_shared<StoppableChild>(1'000'000 + round);
    std::atomic<int> arrived = 0;
    const auto meet = [&] {
      arrived.fetch_add(1);
      while (arrived.load() < 2) {
      }
    };
    auto registration = std::async(std::launch::async, [&] {
      meet();
      return registry.register_process("p", run, child);
    });
    meet();
    const StopReach reach = registry.stop("p");
    const Admission admission = registration.get();
    registry.end_start("p", run);
    ASSERT_TRUE(reach.reached) << "round " << round << ": the stop was lost";
    ASSERT_TRUE(reach.child == nullptr || reach.child == child);
    ASSERT_NE(reach.child != nullptr, admission == Admission::kStopped) << "round " << round;
    ASSERT_FALSE(registry.find("p")) << "round " << round << ": a stopped child is still reachable";
    ++(reach.child ? taken_by_the_stop : stopped_at_registration);
  }
  // Both orders were met.
  EXPECT_GT(taken_by_the_stop, 0);
  EXPECT_GT(stopped_at_registration, 0);
}

// Starts a process that waits for a signal under the given id, as the system
// does when it hands a freed id to a new process. Choosing the id needs
// CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE; -1 with errno otherwise.
pid_t start_process_with_id(pid_t id) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&id);
  args.set_tid_size = 1;
  const long child = ::syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) {
    for (;;) ::pause();
  }
  return static_cast<pid_t>(child);
}

// The window between a run's reaping of its child and the release of its
// entry: a stop that takes the entry then must not reach whatever process the
// system has meanwhile given the id to.
TEST(StopClaude, AStopAfterTheEndNeverReachesAProcessThatReusedTheId) {
  pid_t impostor = -1;
  for (int attempt = 0; attempt < 5 && impostor < 0; ++attempt) {
    Result<Child> child = spawn_child({"true", {}, std::nullopt, {}, true});
    ASSERT_TRUE(child.ok()) << child.error();
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    auto process = std::make_shared<StoppableChild>(child->pid);
    CLAUDE_PROCESSES.register_process("reused", 0, process);
    ASSERT_EQ(process->wait_for_exit().value(), 0);
    impostor = start_process_with_id(child->pid);
    if (impostor < 0 && errno == EPERM) GTEST_SKIP() << "choosing a process id needs CAP_SYS_ADMIN";
    ASSERT_TRUE(impostor < 0 ? errno == EEXIST : impostor == child->pid) << std::strerror(errno);
  }
  ASSERT_GT(impostor, 0) << "the freed id was taken each time";
  // What stop_claude does, here waited for.
  const std::shared_ptr<StoppableChild> taken = CLAUDE_PROCESSES.stop("reused").child;
  ASSERT_TRUE(taken);
  end_runs({taken}, std::chrono::milliseconds(0));
  // Ended now by SIGTERM only if the stop's SIGKILL did not reach it first.
  ::kill(impostor, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(impostor, &status, 0), impostor);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the stop ended the process that took over the id";
}

// A stop answers at once and ends the run whole: Claude Code gets SIGTERM to
// end its tools, SIGKILL once the grace is over, and what it started in a
// session of its own is ended after it.
TEST(StopClaude, EndsARunAndWhatItStartedForEachKeyKind) {
  FakeClaudeHome home;
  home.script("ignore-term-for stubborn\ndetach " + home.path("{prompt}.detached") + "\nerr about to hang\nrecord " +
              home.path("{prompt}.ready") + "\nhang");
  struct Case {
    std::string key;
    std::string prompt;
    std::string error;
  } cases[] = {
      // Ended by SIGTERM: 128 + 15.
      {"project-7", "polite", "Claude exited with code 143: about to hang"},
      // Killed after the grace: 128 + 9.
      {"alert-42", "stubborn", "Claude exited with code 137: about to hang"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    BackgroundRun run(home, c.key, c.prompt);
    registered(c.key);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path(c.prompt + ".ready")); }));
    const pid_t claude = Json::parse(test::read_file(home.path(c.prompt + ".ready")))["pid"].get<pid_t>();
    const pid_t detached = std::stoi(test::read_file(home.path(c.prompt + ".detached")));
    const std::optional<unsigned long long> detached_start = test::running_since(detached);
    ASSERT_TRUE(detached_start) << "the run's own process is not running";

    EXPECT_TRUE(stop_claude(c.key, std::chrono::milliseconds(500)));
    // Answered before the end: the stubborn child is still there in its grace.
    if (c.prompt == "stubborn") {
      EXPECT_TRUE(test::running_since(claude));
    }
    EXPECT_FALSE(stop_claude(c.key));
    EXPECT_EQ(run.result().error(), c.error);
    EXPECT_FALSE(CLAUDE_PROCESSES.find(c.key));
    EXPECT_TRUE(test::eventually([&] { return test::has_ended(detached, *detached_start); }))
        << "the run's process in a session of its own outlived the stop";
  }
}

// A stop asked while the run is still starting (here while its long prompt is
// written for Claude Code) ends the run before Claude Code starts; nothing of
// it stays for the key's next run.
TEST(StopClaude, AStopWhileTheRunStartsKeepsClaudeCodeFromStarting) {
  FakeClaudeHome home;
  home.script("record " + home.path("started.json") + "\nout {\"type\":\"result\",\"result\":\"finished\"}");
  BackgroundRun stopped(home, "starting", std::string(64 << 20, 'p'));
  // Asked from before the run has begun until a stop lands.
  EXPECT_TRUE(test::eventually([] { return stop_claude("starting"); }, std::chrono::microseconds(0)));
  EXPECT_EQ(stopped.result().error(), "Claude was stopped before it started");
  EXPECT_FALSE(std::filesystem::exists(home.path("started.json"))) << "Claude Code was started";
  EXPECT_FALSE(stop_claude("starting"));

  BackgroundRun next(home, "starting", "next");
  EXPECT_EQ(next.result().value(), "finished");
  EXPECT_TRUE(std::filesystem::exists(home.path("started.json")));
}

TEST(StopClaude, AnswersFalseWithoutARunningRun) {
  FakeClaudeHome home;
  home.script("exit 0");
  EXPECT_FALSE(stop_claude("never-used"));
  BackgroundRun run(home, "project-8");
  EXPECT_TRUE(run.result().ok());
  EXPECT_FALSE(stop_claude("project-8"));
}

TEST(StopClaude, AResultBeforeTheStopStillSettlesTheRun) {
  FakeClaudeHome home;
  home.script("out {\"type\":\"result\",\"result\":\"half done\"}\nrecord " + home.path("ready") + "\nhang");
  BackgroundRun run(home, "project-9");
  registered("project-9");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("ready")); }));
  EXPECT_TRUE(stop_claude("project-9"));
  EXPECT_EQ(run.result().value(), "half done");
}

TEST(StopClaude, TheLaterOfTwoRunsUnderOneKeyOwnsTheEntry) {
  FakeClaudeHome home;
  home.script("wait-for " + home.path("{prompt}.go") + "\nerr {prompt} ends");
  BackgroundRun first(home, "shared", "first");
  const pid_t first_pid = registered("shared");
  BackgroundRun second(home, "shared", "second");
  EXPECT_TRUE(test::eventually([&] { return CLAUDE_PROCESSES.find("shared") != first_pid; }));
  const pid_t second_pid = registered("shared");

  // The earlier run ends first; its release leaves the later run's entry.
  test::write_file(home.path("first.go"), "");
  EXPECT_EQ(first.result().value(), "");
  EXPECT_EQ(CLAUDE_PROCESSES.find("shared"), second_pid);

  EXPECT_TRUE(stop_claude("shared"));
  EXPECT_EQ(second.result().error(), "Claude exited with code 143: ");
  EXPECT_FALSE(CLAUDE_PROCESSES.find("shared"));
}

TEST(StopClaude, AStoppedEarlierRunCannotBeReachedOnceReplaced) {
  FakeClaudeHome home;
  home.script("wait-for " + home.path("{prompt}.go"));
  BackgroundRun first(home, "shared", "first");
  const pid_t first_pid = registered("shared");
  BackgroundRun second(home, "shared", "second");
  EXPECT_TRUE(test::eventually([&] { return CLAUDE_PROCESSES.find("shared") != first_pid; }));

  // The stop reaches the later child only; the earlier one goes on to its own end.
  EXPECT_TRUE(stop_claude("shared"));
  EXPECT_EQ(second.result().error(), "Claude exited with code 143: ");
  EXPECT_FALSE(stop_claude("shared"));
  test::write_file(home.path("first.go"), "");
  EXPECT_EQ(first.result().value(), "");
}

// As the program ends: every run's child is asked to terminate, one that
// will not is killed after the grace, a child that a later run of its key
// replaced is ended too, and so is what each started in a session of its own.
TEST(EndAllRuns, LeavesNoProcessOfAnyRun) {
  FakeClaudeHome home;
  home.script("ignore-term-for ignoring\ndetach " + home.path("{prompt}.detached") + "\nrecord " +
              home.path("{prompt}.ready") + "\nhang");
  BackgroundRun replaced(home, "shared", "replaced");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("replaced.ready")); }));
  BackgroundRun later(home, "shared", "later");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("later.ready")); }));
  BackgroundRun ignoring(home, "alert-1", "ignoring");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("ignoring.ready")); }));
  std::vector<pid_t> pids;
  std::vector<std::pair<pid_t, unsigned long long>> detached;
  for (const std::string prompt : {"replaced", "later", "ignoring"}) {
    pids.push_back(Json::parse(test::read_file(home.path(prompt + ".ready")))["pid"].get<pid_t>());
    const pid_t pid = std::stoi(test::read_file(home.path(prompt + ".detached")));
    ASSERT_TRUE(test::running_since(pid)) << prompt;
    detached.emplace_back(pid, *test::running_since(pid));
  }

  end_all_runs(std::chrono::milliseconds(300));
  // Terminated: 128 + 15; killed after the grace: 128 + 9.
  EXPECT_EQ(replaced.result().error(), "Claude exited with code 143: ");
  EXPECT_EQ(later.result().error(), "Claude exited with code 143: ");
  EXPECT_EQ(ignoring.result().error(), "Claude exited with code 137: ");
  for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
  for (const auto& [pid, start] : detached) {
    EXPECT_TRUE(test::eventually([&] { return test::has_ended(pid, start); })) << pid;
  }
  EXPECT_FALSE(stop_claude("shared") || stop_claude("alert-1"));

  // A run whose child starts after the end fails and leaves no child.
  home.script("record " + home.path("late.json"));
  BackgroundRun late(home, "late", "late");
  EXPECT_EQ(late.result().error(), "Failed to start claude (" + home.claude() + "): the app is quitting");
  EXPECT_FALSE(CLAUDE_PROCESSES.find("late"));
  CLAUDE_PROCESSES.reopen();
}

// A run that failed on its output is ended in the background, its child given
// the grace first. An end of the program within that grace must not leave the
// child nor what it started to a thread that the end cuts short.
TEST(EndAllRuns, EndsARunThatFailedOnItsOutputWithinItsGrace) {
  FakeClaudeHome home;
  home.script("ignore-term-for stubborn\ndetach " + home.path("detached") + "\nrecord " + home.path("ready") +
              "\nraw bad \\xff byte\\n\nhang");
  BackgroundRun run(home, "project-3", "stubborn");
  EXPECT_EQ(run.result().error(), "Read error: stream did not contain valid UTF-8");
  const pid_t claude = Json::parse(test::read_file(home.path("ready")))["pid"].get<pid_t>();
  const pid_t detached = std::stoi(test::read_file(home.path("detached")));
  const std::optional<unsigned long long> claude_start = test::running_since(claude);
  const std::optional<unsigned long long> detached_start = test::running_since(detached);
  ASSERT_TRUE(claude_start && detached_start) << "the run's processes ended before the end of the program";

  end_all_runs(std::chrono::milliseconds(300));
  // Gone once the end has returned, as the program exits right after it.
  EXPECT_TRUE(test::has_ended(claude, *claude_start)) << "the failed run's child outlived the end";
  EXPECT_TRUE(test::has_ended(detached, *detached_start)) << "the failed run's own process outlived the end";
  CLAUDE_PROCESSES.reopen();
}

}  // namespace
}  // namespace velmo::runner
