// Keep-awake against a stand-in login manager on a private system bus.
// run_keep_awake_tests.sh runs each suite in its own process, because the
// request is made once per process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command_call.h"
#include "shell/desktop_commands.h"
#include "shell/flags.h"
#include "shell/sleep_prevention.h"

namespace velmo {
namespace {

// Asks the stand-in one of its test questions.
GVariant* ask_fake_login(const char* method, const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  if (!bus) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.velmo.test.FakeLogin", method,
      nullptr, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  g_object_unref(bus);
  return reply;
}

std::vector<std::vector<std::string>> inhibit_calls() {
  std::vector<std::vector<std::string>> calls;
  GVariant* reply = ask_fake_login("Calls", "(aas)");
  if (!reply) return calls;
  GVariantIter* outer = nullptr;
  g_variant_get(reply, "(aas)", &outer);
  GVariantIter* inner = nullptr;
  while (g_variant_iter_next(outer, "as", &inner)) {
    std::vector<std::string>& call = calls.emplace_back();
    const gchar* part = nullptr;
    while (g_variant_iter_next(inner, "&s", &part)) call.emplace_back(part);
    g_variant_iter_free(inner);
  }
  g_variant_iter_free(outer);
  g_variant_unref(reply);
  return calls;
}

std::vector<bool> locks_held() {
  std::vector<bool> held;
  GVariant* reply = ask_fake_login("LocksHeld", "(ab)");
  if (!reply) return held;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(ab)", &iter);
  gboolean one = FALSE;
  while (g_variant_iter_next(iter, "b", &one)) held.push_back(one);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return held;
}

Json sleep_status_answer() {
  test::Answer answer = test::call_command(shell::get_sleep_status_command, "get_sleep_status");
  EXPECT_TRUE(answer.resolved);
  return answer.resolved.value_or(Json());
}

TEST(KeepAwakeGranted, HoldsTheSleepLockAndReportsActive) {
  ASSERT_EQ(sleep_status_answer(), Json({{"active", false}}));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  shell::keep_system_awake();

  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[Power] Sleep prevention active (Linux)\n");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(shell::SLEEP_PREVENTED);
  EXPECT_EQ(sleep_status_answer(), Json({{"active", true}}));

  const auto calls = inhibit_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "sleep:idle");
  EXPECT_EQ(calls[0][3], "block");
  EXPECT_FALSE(calls[0][1].empty());
  EXPECT_FALSE(calls[0][2].empty());
  // The lock lasts only while its descriptor is open, so it must still be
  // held after the request is long over.
  EXPECT_EQ(locks_held(), std::vector<bool>{true});
}

TEST(KeepAwakeFails, PrintsTheFailureLineAndStaysInactive) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  shell::keep_system_awake();

  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[Power] Failed to set execution state\n");
  EXPECT_FALSE(shell::SLEEP_PREVENTED);
  EXPECT_EQ(sleep_status_answer(), Json({{"active", false}}));

  // When the stand-in is there to refuse, the refusal must be what failed.
  const char* mode = std::getenv("VELMO_FAKE_LOGIN_MODE");
  if (mode && std::string(mode) == "refuse") {
    EXPECT_EQ(inhibit_calls().size(), 1u);
  }
}

}  // namespace
}  // namespace velmo
