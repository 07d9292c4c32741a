#pragma once
// The page's desktop commands: desktop id, clipboard files, keep-awake status,
// system settings, folder access, and the API-key store.
#include <string>

#include "framework/invoke.h"

namespace velmo::shell {

// On the event loop.
void get_or_create_desktop_id_command(Invoke& invoke);
void get_clipboard_file_paths_command(Invoke& invoke);
void get_sleep_status_command(Invoke& invoke);
void open_fda_settings_command(Invoke& invoke);
void open_energy_settings_command(Invoke& invoke);
void request_file_access_command(Invoke& invoke);

// As tasks.
void save_api_key_command(Invoke& invoke);
void read_api_key_command(Invoke& invoke);

// Whether the Documents folder under $HOME (else "/Users") can be listed,
// after touching the folders that a privacy prompt guards.
bool request_file_access();

}  // namespace velmo::shell
