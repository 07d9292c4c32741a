// The relaunch starts the program file found at the path resolved at start,
// so that after an update it runs the new file, not the deleted old one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/plugins.h"
#include "runner_test_support.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

class IgnoringResponder : public Responder {
 public:
  void resolve(Json) override {}
  void reject(const std::string&) override {}
};

TEST(RelaunchTest, StartsTheFileNowAtTheProgramPathWithTheSameArguments) {
  test::ScratchDir folder;
  const fs::path program = folder.path() / "velmo";
  const fs::path marker = folder.path() / "ran";
  test::write_file(program, "#!/bin/sh\necho old \"$@\" > '" + marker.string() + "'\n");
  // An update renames a new file over the path.
  const fs::path update = folder.path() / ".velmo-update";
  test::write_file(update, "#!/bin/sh\necho new \"$@\" > '" + marker.string() + "'\n");
  fs::permissions(update, fs::perms(0755));
  fs::rename(update, program);

  // What the program must finish first (its runs' Claude Code) happens before the new start.
  const fs::path finished = folder.path() / "finished";
  std::shared_ptr<Plugin> process = make_process_plugin(program.string(), {program.string(), "--automation"},
                                                        [&] { test::write_file(finished, "before"); });
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    process->handle("restart", Invoke("plugin:process|restart", {}, std::make_shared<IgnoringResponder>(), nullptr));
    ::_exit(97);  // reached only when the exec failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(marker), "new --automation\n");
  EXPECT_EQ(test::read_file(finished), "before");
}

class RecordingResponder : public Responder {
 public:
  void resolve(Json) override { answer = "resolved"; }
  void reject(const std::string& error) override { answer = error; }
  std::string answer;
};

// A relaunch that cannot start undoes what was done for it, so that a later
// end still finds the program's runs.
TEST(RelaunchTest, AFailedStartUndoesThePreparation) {
  test::ScratchDir folder;
  const fs::path program = folder.path() / "missing";
  std::vector<std::string> steps;
  std::shared_ptr<Plugin> process = make_process_plugin(
      program.string(), {program.string()}, [&] { steps.push_back("before"); }, [&] { steps.push_back("undone"); });
  const auto responder = std::make_shared<RecordingResponder>();
  process->handle("restart", Invoke("plugin:process|restart", {}, responder, nullptr));
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "undone"}));
  EXPECT_EQ(responder->answer, "Failed to relaunch: No such file or directory");
}

}  // namespace
}  // namespace velmo
