#pragma once
// The web-view application: one window from configuration, the app origin,
// named commands, channels, plug-ins, a tray icon and a task pool.
// Nothing above this header sees a toolkit type.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "invoke.h"
#include "plugin.h"

namespace velmo {

struct AssetTable;

// Shown and Hidden report that the page's window commands showed or hid the window.
enum class WindowEventKind { CloseRequested, Focused, Unfocused, Shown, Hidden };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_default = false;  // set by a handler to cancel a close request
};

enum class TrayIconEventKind { LeftButtonUp, LeftButtonDown, RightButtonUp, DoubleClick };

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayOptions {
  std::vector<std::uint8_t> icon_rgba;  // width * height * 4 bytes
  int icon_width = 0;
  int icon_height = 0;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayIconEventKind)> on_icon;
  // Whether a StatusNotifier host shows the icon: once known, then at each change.
  std::function<void(bool present)> on_host_presence;
};

class App {
 public:
  using CommandHandler = std::function<bool(Invoke&)>;  // true: taken (the handler may move it)
  using SetupStep = std::function<std::optional<std::string>(App&)>;  // error text

  App(AppConfig config, const AssetTable& assets);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void on_command(CommandHandler handler);
  void on_setup(SetupStep step);
  void on_window_event(std::function<void(WindowEvent&)> handler);
  // Called on the main thread when the program is started again in this
  // session: that start ends at once and this copy shows its window.
  void on_reopen(std::function<void()> handler);
  // Runs on the thread that ends the program, before it ends or replaces
  // itself with a new start; again at a later end when a relaunch failed, so
  // it must be safe to run twice.
  void on_before_end(std::function<void()> handler);
  void add_plugin(std::shared_ptr<Plugin> plugin);

  // Creates the window at the first ready event, runs the setup step, then
  // loops until exit(); never returns. SIGTERM, SIGINT and SIGHUP end it as
  // exit(0) does. When another copy already runs in this session, asks it to
  // show its window and ends with exit code 0 instead.
  [[noreturn]] void run();
  // Ends the process with the code, after the before-end handler; callable
  // from any thread.
  [[noreturn]] void exit(int code);
  // The before-end handler, also for a relaunch that replaces the process.
  void before_end();

  // Runs work on the task pool; thread-safe.
  void spawn_task(std::function<void()> work);
  // Evaluates script in the page; thread-safe, result ignored.
  void evaluate_script(std::string script);

  // The one window (label "main"); main thread only.
  void show_window();
  void hide_window();
  void minimize_window();
  void focus_window();

  // Builds the tray icon; a missing tray host is not an error.
  void create_tray(TrayOptions options);

  const AppConfig& config() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo
