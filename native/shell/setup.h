#pragma once
// The setup step that runs once the window exists: keep-awake, close-to-tray,
// the keep-alive thread and the tray icon.
#include <optional>
#include <string>

#include "framework/app.h"

namespace velmo::shell {

// Error text when a step fails; the framework then ends the program.
std::optional<std::string> setup_app(App& app);

void on_main_window_event(App& app, WindowEvent& event);
void on_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, TrayIconEventKind kind);

// Runs forever on its own thread: nudges the hidden page so that the web view
// keeps running its timers and listeners.
[[noreturn]] void keep_webview_alive(App& app);

}  // namespace velmo::shell
