// open_energy_settings starts the desktop's power settings and does not wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_call.h"
#include "shell/desktop_commands.h"
#include "test_support.h"

namespace velmo {
namespace {

// A stand-in for the settings program: it records its arguments, then stays
// open until the test releases it, so a launcher that waited would hang here.
constexpr const char* kFakeSettings =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$VELMO_FAKE_SETTINGS_DIR/args.tmp\"\n"
    "mv \"$VELMO_FAKE_SETTINGS_DIR/args.tmp\" \"$VELMO_FAKE_SETTINGS_DIR/args\"\n"
    "i=0\n"
    "while [ ! -e \"$VELMO_FAKE_SETTINGS_DIR/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
    "touch \"$VELMO_FAKE_SETTINGS_DIR/done\"\n";

// Looks up to 400 times, 25 ms apart, so it gives up after about 10 s. The last check catches a
// file that appeared during the final sleep.
bool wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 400 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::filesystem::exists(file);
}

TEST(OpenEnergySettings, StartsPowerSettingsWithoutWaiting) {
  test::ScratchDir scratch;
  const auto program = scratch.path() / "gnome-control-center";
  test::write_bytes(program, kFakeSettings);
  // The script needs the execute bit to be started as a program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The scratch folder comes first, so the script is found ahead of an installed program of that
  // name. The system folders stay for the mv, sleep and touch it runs.
  test::ScopedEnv path("PATH", scratch.path().string() + ":/usr/bin:/bin");
  test::ScopedEnv dir("VELMO_FAKE_SETTINGS_DIR", scratch.path().string());

  test::Answer answer = test::call_command(shell::open_energy_settings_command, "open_energy_settings");

  ASSERT_TRUE(answer.resolved) << answer.rejected.value_or("");
  EXPECT_TRUE(answer.resolved->is_null());
  // The script writes args.tmp and renames it, so once "args" exists its content is complete.
  ASSERT_TRUE(wait_for_file(scratch.path() / "args"));
  EXPECT_EQ(test::read_bytes(scratch.path() / "args"), "power\n");
  // Ends the script's loop. Waiting for "done" then lets it finish its work in the scratch folder
  // before that goes out of scope.
  test::write_bytes(scratch.path() / "release", "");
  EXPECT_TRUE(wait_for_file(scratch.path() / "done"));
}

TEST(OpenEnergySettings, MissingProgramGivesTheFailureText) {
  test::ScratchDir scratch;
  // PATH holds just an empty folder, so the lookup fails even where the real program is installed.
  test::ScopedEnv path("PATH", scratch.path().string());

  test::Answer answer = test::call_command(shell::open_energy_settings_command, "open_energy_settings");

  ASSERT_TRUE(answer.rejected);
  EXPECT_TRUE(answer.rejected->starts_with("Failed to open power settings: ")) << *answer.rejected;
  EXPECT_NE(answer.rejected->find("No such file or directory"), std::string::npos) << *answer.rejected;
}

}  // namespace
}  // namespace velmo
