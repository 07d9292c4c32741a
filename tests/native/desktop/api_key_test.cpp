// The API-key commands against a real Secret Service (a private session bus
// with gnome-keyring, started by run_api_key_tests.sh), and without one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <future>
#include <thread>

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

// The system's unlock prompt, as the keyring daemon reaches it (the run script
// names it in GNOME_KEYRING_TEST_PROMPTER): every prompt is counted and
// refused, as a user who dismisses it does. It serves on a thread of its own
// while the store's calls wait.
class RefusingPrompter {
 public:
  RefusingPrompter() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> owned;
    thread_ = std::thread([this, &owned] { serve(owned); });
    owned.get_future().wait();
  }
  ~RefusingPrompter() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  RefusingPrompter(const RefusingPrompter&) = delete;
  RefusingPrompter& operator=(const RefusingPrompter&) = delete;

  int prompts() const { return prompts_; }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.gnome.keyring.internal.Prompter'>"
      "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
      "</interface></node>";

  static void refuse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* call, gpointer self) {
    ++static_cast<RefusingPrompter*>(self)->prompts_;
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied", "dismissed");
  }

  void serve(std::promise<void>& owned) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
    static const GDBusInterfaceVTable vtable = {refuse, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/gnome/keyring/Prompter", node->interfaces[0], &vtable, this,
                                      nullptr, &error);
    const guint name = g_bus_own_name_on_connection(
        bus, "com.velmo.test.Prompter", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer promise) { static_cast<std::promise<void>*>(promise)->set_value(); },
        nullptr, &owned, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::atomic<int> prompts_{0};
  std::thread thread_;
};

void lock_every_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << error->message;
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

TEST(ApiKeyStoreLocked, AsksTheSystemToUnlockAndNamesARefusalAlike) {
  ASSERT_TRUE(save("sk-ant-api03-locked-away").resolved);
  RefusingPrompter prompter;
  lock_every_collection();

  test::Answer read_back = read();
  EXPECT_EQ(read_back.rejected, "Failed to read the API key: the keyring is locked");
  EXPECT_EQ(prompter.prompts(), 1);
  test::Answer saved = save("sk-ant-api03-other");
  EXPECT_EQ(saved.rejected, "Failed to save the API key: the keyring is locked");
  EXPECT_EQ(prompter.prompts(), 2);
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

TEST(ApiKeyStore, AKeyHoldingANulIsRefusedNamingTheKeyAndTheStoredOneStays) {
  ASSERT_TRUE(save("sk-ant-api03-kept").resolved);
  const std::string held("sk-ant-api03-cut\0-short-4711", 28);
  test::Answer refused = save(held);
  EXPECT_EQ(refused.rejected, "Failed to save the API key: the API key holds a NUL byte");
  EXPECT_EQ(read().resolved, Json("sk-ant-api03-kept"));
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
