// The API-key commands against a real Secret Service (a private session bus
// with gnome-keyring, started by run_api_key_tests.sh), and without one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "command_call.h"
#include "platform/secret_store.h"
#include "shell/desktop_commands.h"

namespace velmo {
namespace {

test::Answer save(const std::string& api_key) {
  return test::call_command(shell::save_api_key_command, "save_api_key", {{"apiKey", api_key}});
}

test::Answer read() { return test::call_command(shell::read_api_key_command, "read_api_key"); }

// Counts the program's entries in the store, whatever attributes they carry.
size_t stored_entries() {
  SecretSchema any_entry{};
  any_entry.name = platform::kApiKeySchemaName;
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&any_entry, SECRET_SEARCH_ALL, nullptr, &error, nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  g_clear_error(&error);
  const size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return count;
}

TEST(ApiKeyStore, SavesReadsBackAndOverwritesOneEntry) {
  test::Answer nothing = read();
  ASSERT_TRUE(nothing.resolved) << nothing.rejected.value_or("");
  EXPECT_TRUE(nothing.resolved->is_null());

  test::Answer saved = save("sk-ant-api03-first");
  ASSERT_TRUE(saved.resolved) << saved.rejected.value_or("");
  EXPECT_TRUE(saved.resolved->is_null());
  EXPECT_EQ(read().resolved, Json("sk-ant-api03-first"));

  ASSERT_TRUE(save("sk-ant-api03-second").resolved);
  EXPECT_EQ(read().resolved, Json("sk-ant-api03-second"));
  EXPECT_EQ(stored_entries(), 1u);
}

TEST(ApiKeyStore, AKeyThatIsNotTextIsRefused) {
  test::Answer refused = test::call_command(shell::save_api_key_command, "save_api_key", {{"apiKey", 42}});
  ASSERT_TRUE(refused.rejected);
  EXPECT_TRUE(refused.rejected->starts_with("invalid args `apiKey` for command `save_api_key`: "))
      << *refused.rejected;
}

TEST(ApiKeyStoreUnreachable, RejectsWithTheStoreDescriptionAndNeverTheKey) {
  const std::string api_key = "sk-ant-api03-never-shown-4711";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  test::Answer saved = save(api_key);
  test::Answer read_back = read();

  const std::string streams = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(streams.find(api_key), std::string::npos);
  ASSERT_TRUE(saved.rejected);
  ASSERT_TRUE(read_back.rejected);
  for (const std::string& text : {*saved.rejected, *read_back.rejected}) {
    EXPECT_EQ(text.find(api_key), std::string::npos) << text;
    const size_t colon = text.find(": ");
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_GT(text.size(), colon + 2) << "no description: " << text;
  }
  EXPECT_TRUE(saved.rejected->starts_with("Failed to save the API key: ")) << *saved.rejected;
  EXPECT_TRUE(read_back.rejected->starts_with("Failed to read the API key: ")) << *read_back.rejected;
}

}  // namespace
}  // namespace velmo
