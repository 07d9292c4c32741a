#pragma once
// The framework's plug-ins that the program registers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin.h"

namespace velmo {

std::shared_ptr<Plugin> make_url_opener_plugin();  // "shell": open
std::shared_ptr<Plugin> make_file_dialog_plugin();  // "dialog": open
// "process": restart, by starting `program` (the path resolved at start) anew with `argv`,
// after `before_restart`; `after_failed_restart` undoes that when the new start fails.
std::shared_ptr<Plugin> make_process_plugin(std::string program, std::vector<std::string> argv,
                                            std::function<void()> before_restart = {},
                                            std::function<void()> after_failed_restart = {});
std::shared_ptr<Plugin> make_autostart_plugin(std::string app_name, std::string executable);  // "autostart"

// Path of the XDG autostart entry for the program.
std::string autostart_entry_path();

}  // namespace velmo
