#include "shell/setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "framework/updater/update_plugin.h"
#include "runner/run_registry.h"
#include "shell/flags.h"
#include "shell/program_path.h"
#include "shell/sleep_prevention.h"
#include "shell/tray_glyph.h"

#ifndef VELMO_KEEPALIVE_SECONDS
#error "VELMO_KEEPALIVE_SECONDS must be set by the build (cmake/settings.cmake)"
#endif

namespace velmo::shell {
namespace {

constexpr std::chrono::seconds kKeepAliveInterval{VELMO_KEEPALIVE_SECONDS};

// Its settings come from the configuration; a bad key only makes installs refuse.
std::optional<std::string> add_update_plugin(App& app) {
  app.add_plugin(make_update_plugin(program_path()));
  return std::nullopt;
}

void start_keep_alive_thread(App& app) {
  try {
    std::thread([&app] { keep_webview_alive(app); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void show_main_window(App& app) {
  WINDOW_HIDDEN = false;
  app.show_window();
  app.focus_window();
}

TrayOptions tray_options(App& app) {
  TrayOptions options;
  options.icon_rgba = tray_glyph_rgba();
  options.icon_width = kTrayGlyphSize;
  options.icon_height = kTrayGlyphSize;
  options.tooltip = "velmo";
  options.menu = {{"show", "Show"}, {"quit", "Quit"}};
  options.on_menu = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
  options.on_icon = [&app](TrayIconEventKind kind) { on_tray_icon_event(app, kind); };
  options.on_host_presence = [](bool present) { TRAY_HOST_PRESENT = present; };
  return options;
}

}  // namespace

std::optional<std::string> setup_app(App& app) {
  keep_system_awake();
  if (std::optional<std::string> failed = add_update_plugin(app)) return failed;
  app.on_window_event([&app](WindowEvent& event) { on_main_window_event(app, event); });
  // A second start of the program brings this copy's window back, also on a
  // desktop that shows no tray icon.
  app.on_reopen([&app] { show_main_window(app); });
  // Quit, an end signal and the relaunch after an update end the runs (and
  // the sign-in and installer) this program started, which would otherwise
  // go on editing files with nobody to read their answer.
  app.on_before_end([] { runner::end_all_runs(runner::kRunEndGrace); });
  start_keep_alive_thread(app);
  app.create_tray(tray_options(app));
  return std::nullopt;
}

// A close hides to the tray; the page's own show and hide of the window count
// as the tray's. Without a tray host a hidden window could not be brought
// back, so a close only minimizes it.
void on_main_window_event(App& app, WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      event.prevent_default = true;
      if (!TRAY_HOST_PRESENT) {
        app.minimize_window();
        break;
      }
      app.hide_window();
      WINDOW_HIDDEN = true;
      break;
    case WindowEventKind::Hidden:
      WINDOW_HIDDEN = true;
      break;
    case WindowEventKind::Shown:
      WINDOW_HIDDEN = false;
      break;
    default:
      break;
  }
}

void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(App& app, TrayIconEventKind kind) {
  if (kind == TrayIconEventKind::LeftButtonUp) show_main_window(app);
}

void keep_webview_alive(App& app) {
  for (;;) {
    std::this_thread::sleep_for(kKeepAliveInterval);
    if (WINDOW_HIDDEN) app.evaluate_script("void(0)");
  }
}

}  // namespace velmo::shell
