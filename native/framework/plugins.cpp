// Plug-ins that need no toolkit: URL opening, relaunch, launch at log-in.
#include "framework/plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/app.h"
#include "framework/url_rule.h"

namespace velmo {

namespace {

// The permission starts as false and `initialise` sets it from the settings, so an opener that was
// never initialised refuses every address.
class UrlOpener : public Plugin {
 public:
  std::string name() const override { return "shell"; }
  // Opening addresses is allowed only when the configuration's `open` says so.
  void initialise(App&, const Json& settings) override { open_allowed_ = settings.value("open", false); }
  void handle(const std::string& command, Invoke invoke) override {
    if (command != "open") return invoke.reject("Command plugin:shell|" + command + " not found");
    auto url = invoke.text("path");
    if (!url) return invoke.reject(url.error());
    // Both the configuration switch and the URL rule must agree before the address reaches the
    // desktop. Either one failing gives the page the same refusal text.
    if (!open_allowed_ || !url_allowed_to_open(*url)) return invoke.reject("Not allowed to open path " + *url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      // The message is copied out first because `g_clear_error` frees the error that owns it.
      std::string text = error ? error->message : "unknown error";
      g_clear_error(&error);
      return invoke.reject("Failed to open " + *url + ": " + text);
    }
    invoke.resolve(nullptr);
  }

 private:
  bool open_allowed_ = false;
};

// Restarts by replacing the running process image through `execv`, so the process id stays the
// same. A successful restart never answers the page: the code that would answer is gone, and the
// lines after `execv` run only when it fails.
class Process : public Plugin {
 public:
  Process(std::string program, std::vector<std::string> argv, std::function<void()> before_restart,
          std::function<void()> after_failed_restart)
      : program_(std::move(program)),
        argv_(std::move(argv)),
        before_restart_(std::move(before_restart)),
        after_failed_restart_(std::move(after_failed_restart)) {}
  std::string name() const override { return "process"; }
  void handle(const std::string& command, Invoke invoke) override {
    if (command != "restart") return invoke.reject("Command plugin:process|" + command + " not found");
    std::vector<char*> args;
    // The array borrows pointers into the strings of `argv_`, which stay in place until `execv`
    // has read them. The null pointer pushed after them marks the end of the list, as `execv`
    // requires.
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    if (before_restart_) before_restart_();
    // `execv` throws away stdio buffers still held in memory, so pending output is written out
    // before the image goes.
    std::fflush(nullptr);
    ::execv(program_.c_str(), args.data());
    // Saved at once, since the callback may make calls that overwrite `errno` before the text is
    // built.
    const int failed = errno;
    if (after_failed_restart_) after_failed_restart_();
    invoke.reject(std::string("Failed to relaunch: ") + std::strerror(failed));
  }

 private:
  std::string program_;
  std::vector<std::string> argv_;
  std::function<void()> before_restart_;
  std::function<void()> after_failed_restart_;
};

// Launch at log-in is nothing more than the presence of one desktop entry file. No state is kept
// in memory, so each command sees what is on disk at that moment.
class Autostart : public Plugin {
 public:
  Autostart(std::string app_name, std::string executable)
      : app_name_(std::move(app_name)), executable_(std::move(executable)) {}
  std::string name() const override { return "autostart"; }
  void handle(const std::string& command, Invoke invoke) override {
    const std::filesystem::path entry = autostart_entry_path();
    std::error_code error;
    // The overload taking an error code does not throw; a path that cannot be examined is answered
    // as not enabled.
    if (command == "is_enabled") return invoke.resolve(std::filesystem::exists(entry, error));
    if (command == "disable") {
      // Removing a file that is not there is no error, so disabling twice succeeds both times.
      std::filesystem::remove(entry, error);
      return error ? invoke.reject("Failed to disable launch at log-in: " + error.message()) : invoke.resolve(nullptr);
    }
    if (command != "enable") return invoke.reject("Command plugin:autostart|" + command + " not found");
    // The error is not read here: if the folder is missing, the stream below fails to open and the
    // check after `close` reports it.
    std::filesystem::create_directories(entry.parent_path(), error);
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << app_name_ << "\nExec=\"" << executable_
        << "\"\nX-GNOME-Autostart-enabled=true\n";
    // Closing flushes the buffered text, so a late write failure, such as a full disk, is in the
    // stream's state before it is tested.
    out.close();
    if (!out) return invoke.reject("Failed to enable launch at log-in: could not write " + entry.string());
    invoke.resolve(nullptr);
  }

 private:
  std::string app_name_;
  std::string executable_;
};

}  // namespace

std::string autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset. With `HOME=/home/ana` and no `XDG_CONFIG_HOME`, the result
  // is `/home/ana/.config/autostart/velmo.desktop`.
  std::filesystem::path base = config && *config ? config : std::filesystem::path(home ? home : "") / ".config";
  return (base / "autostart" / "velmo.desktop").string();
}

std::shared_ptr<Plugin> make_url_opener_plugin() { return std::make_shared<UrlOpener>(); }
std::shared_ptr<Plugin> make_process_plugin(std::string program, std::vector<std::string> argv,
                                            std::function<void()> before_restart,
                                            std::function<void()> after_failed_restart) {
  return std::make_shared<Process>(std::move(program), std::move(argv), std::move(before_restart),
                                    std::move(after_failed_restart));
}
std::shared_ptr<Plugin> make_autostart_plugin(std::string app_name, std::string executable) {
  return std::make_shared<Autostart>(std::move(app_name), std::move(executable));
}

}  // namespace velmo
