/*
 * Answers the page's calls about the desktop itself, from clipboard files to the stored API key. A
 * handler reads what it needs from the invoke, calls the platform layer, and resolves with the
 * value or rejects with an error text. Handlers return right after a reject, so a call gets a
 * single answer.
 */
#include "shell/desktop_commands.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "framework/app.h"
#include "framework/page_paths.h"
#include "platform/clipboard_files.h"
#include "platform/data_dir.h"
#include "platform/desktop_id.h"
#include "platform/secret_store.h"
#include "platform/settings_launcher.h"
#include "shell/sleep_prevention.h"

namespace velmo::shell {
namespace {

bool can_list_folder(const std::string& folder) {
  std::error_code error;
  // The error_code form reports a missing or forbidden folder through error instead of throwing.
  std::filesystem::directory_iterator listing(folder, error);
  return !error;
}

std::string home_or_users() {
  const char* home = std::getenv("HOME");
  // The length -1 makes the check read up to the ending NUL. An unset HOME or one that is not
  // UTF-8 falls through to the fixed folder.
  if (home && g_utf8_validate(home, -1, nullptr)) return home;
  return "/Users";
}

}  // namespace

void get_or_create_desktop_id_command(Invoke& invoke) {
  Result<std::string> fallback_id = invoke.text("fallbackId");
  if (!fallback_id) return invoke.reject(fallback_id.error());
  Result<std::filesystem::path> folder = platform::app_data_dir(invoke.app().config().identifier);
  if (!folder) return invoke.reject(folder.error());
  Result<std::string> id = platform::get_or_create_desktop_id(*folder, *fallback_id);
  if (!id) return invoke.reject(id.error());
  invoke.resolve(*id);
}

void get_clipboard_file_paths_command(Invoke& invoke) {
  invoke.resolve(paths_for_page(platform::clipboard_file_paths()));
}

void get_sleep_status_command(Invoke& invoke) { invoke.resolve(sleep_status()); }

// Folder access needs no settings page on this system.
void open_fda_settings_command(Invoke& invoke) { invoke.resolve(nullptr); }

void open_energy_settings_command(Invoke& invoke) {
  // The returned optional holds an error text, so having a value means failure here.
  if (auto failed = platform::open_power_settings()) {
    return invoke.reject("Failed to open power settings: " + *failed);
  }
  invoke.resolve(nullptr);
}

bool request_file_access() {
  const std::string home = home_or_users();
  for (const char* guarded : {"/Library/Mail", "/Library/Messages", "/Library/Safari"}) {
    // The result is not used: a missing or refused folder here changes nothing, as only Documents
    // decides the answer.
    can_list_folder(home + guarded);
  }
  return can_list_folder(home + "/Documents");
}

void request_file_access_command(Invoke& invoke) { invoke.resolve(request_file_access()); }

void save_api_key_command(Invoke& invoke) {
  Result<std::string> api_key = invoke.text("apiKey");
  if (!api_key) return invoke.reject(api_key.error());
  Result<std::monostate> stored = platform::store_api_key(*api_key);
  if (!stored) return invoke.reject("Failed to save the API key: " + stored.error());
  invoke.resolve(nullptr);
}

void read_api_key_command(Invoke& invoke) {
  Result<std::optional<std::string>> api_key = platform::load_api_key();
  if (!api_key) return invoke.reject("Failed to read the API key: " + api_key.error());
  // Having no stored key is not an error: the page gets null, and a reject is kept for a read that
  // failed.
  invoke.resolve(api_key->has_value() ? Json(**api_key) : Json(nullptr));
}

}  // namespace velmo::shell
