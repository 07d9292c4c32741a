// request_file_access: only whether $HOME/Documents can be listed counts.
#include <gtest/gtest.h>

#include "command_call.h"
#include "shell/desktop_commands.h"
#include "test_support.h"

namespace velmo {
namespace {

// Runs two desktop commands through call_command and checks what they resolve with.
// request_file_access is called once for each HOME value in a table, backed by folders in a
// scratch directory, and must resolve with true or false even when HOME is unusable.
// open_fda_settings must resolve with null.
TEST(RequestFileAccess, AnswersWhetherDocumentsCanBeListed) {
  test::ScratchDir scratch;
  const auto with_documents = scratch.path() / "with";
  const auto without_documents = scratch.path() / "without";
  // A name that is not UTF-8 makes HOME unusable, so "/Users" is used instead.
  const auto not_unicode = scratch.path() / "bad\xFF";
  std::filesystem::create_directories(with_documents / "Documents");
  std::filesystem::create_directories(without_documents);
  // This home has a Documents folder as well, so a false answer shows that HOME itself was turned
  // down.
  std::filesystem::create_directories(not_unicode / "Documents");
  // If this folder existed, the fallback could list it and the case that expects false would mean
  // nothing.
  ASSERT_FALSE(std::filesystem::exists("/Users/Documents")) << "this machine has /Users/Documents";

  const struct {
    const char* name;
    std::optional<std::string> home;
    bool expected;
  } cases[] = {
      {"Documents present", with_documents.string(), true},
      {"no Documents", without_documents.string(), false},
      {"HOME unset", std::nullopt, false},
      {"HOME not valid Unicode", not_unicode.string(), false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv home("HOME", c.home);
    test::Answer answer = test::call_command(shell::request_file_access_command, "request_file_access");
    ASSERT_TRUE(answer.resolved) << c.name;
    EXPECT_EQ(*answer.resolved, c.expected) << c.name;
  }
}

TEST(OpenFdaSettings, ResolvesWithNull) {
  test::Answer answer = test::call_command(shell::open_fda_settings_command, "open_fda_settings");
  ASSERT_TRUE(answer.resolved);
  EXPECT_TRUE(answer.resolved->is_null());
}

}  // namespace
}  // namespace velmo
