/*
 * Builds the application's one window around a web view, runs the GTK main loop and passes
 * commands, scripts and window events between page and application. run() prepares the web context
 * first; a high-priority idle callback then creates the window and calls the setup step, so
 * handlers and plug-ins belong in place before run(). Plug-in commands from the page end in
 * handle_plugin_command, while scripts for the page go through evaluate_script, which moves to the
 * main thread. Each committed page load swaps in a fresh channel sink. Signals, a failed setup and
 * the end of the loop all leave through App::exit, which does not return.
 */
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/gtk/app_impl.h"
#include "framework/host_script.h"

namespace velmo {

namespace {

// GTK destroys the window unless this returns TRUE, so a handler that sets prevent_default keeps
// the window, for example to hide it instead. Without a handler the close goes ahead.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  WindowEvent event{WindowEventKind::CloseRequested};
  if (impl.window_event_handler) impl.window_event_handler(event);
  return event.prevent_default ? TRUE : FALSE;
}

// Commit is the moment the new document takes the old one's place. Swapping the sink earlier would
// cut off a page that is still showing; swapping later could drop events meant for the new one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<App::Impl*>(data)->replace_sink();
}

// A WebDriver session can ask for its view before the idle callback in run() has made the window.
// Whichever comes first creates it, and both test `view`, so there is never a second window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  if (!impl.view) impl.create_window();
  return impl.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The page's navigator.language follows the desktop's language, as a
// system web view's would.
void use_system_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  // For a desktop set to de_DE.UTF-8 GLib lists de_DE.UTF-8, de_DE, de.UTF-8, de and C. Names with
  // a codeset or modifier and the C locale are skipped, and the underscore becomes a hyphen, which
  // leaves de-DE and de in order of preference.
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    tags.push_back(tag);
  }
  std::vector<const gchar*> list;
  // The list only borrows the text of `tags`, so it is filled once `tags` has stopped growing; a
  // reallocation would leave its pointers dangling. WebKit reads up to the closing null.
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  // Under a plain C locale no tag remains, and WebKit keeps its own default.
  if (!tags.empty()) webkit_web_context_set_preferred_languages(context, list.data());
}

// A signal the program was started with ignored stays ignored, as whoever
// started it meant: `nohup velmo &` outlives its terminal, and a background
// job of a script does not end at the terminal's Ctrl-C.
bool ignored_at_start(int number) {
  // With a null new action sigaction only reports the current one and changes nothing. This has to
  // be asked before a handler of our own is installed.
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void set_window_icon(GtkWidget* window, const std::vector<std::uint8_t>& rgba) {
  // The pixbuf below is told 16 rows of 64 bytes and would read past a shorter buffer. Anything
  // but exactly 1024 bytes, an empty icon included, leaves the window without one.
  if (rgba.size() != 16 * 16 * 4) return;
  // g_bytes_new copies the pixels, so the icon does not depend on the vector. The pixbuf and the
  // window hold their own references, which is why both are released here.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

}  // namespace

void on_main(std::function<void()> work) {
  // The work may run after this function has returned, so it lives on the heap. The callback runs
  // once and frees it.
  auto* fn = new std::function<void()>(std::move(work));
  g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
    auto* f = static_cast<std::function<void()>*>(data);
    (*f)();
    delete f;
    return G_SOURCE_REMOVE;
  }, fn);
}

void App::Impl::create_window() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injection at document start puts the host script ahead of the page's own scripts. Only the top
  // frame gets it, so embedded frames have no copy.
  WebKitUserScript* host = webkit_user_script_new(kHostScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, host);
  webkit_user_script_unref(host);
  register_command_messages(*this, content);

  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence g_object_new with properties instead of setters afterwards.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page pastes only through the user's own paste events and the native
  // clipboard command; script never reads the clipboard on its own.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Commands find a sink from the start; the first committed load then replaces this one.
  sink = std::make_shared<PageChannelSink>(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  connect_permission_requests(*this);
  guard_navigation(*this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
  if (config.window.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(window, config.window.label.c_str());
  set_window_icon(window, config.window_icon_rgba);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  if (config.window.drag_drop_enabled) connect_file_drop(*this);

  // Loading comes after the signal handlers, the navigation guard and the command handler are
  // connected, so the first page already meets all of them.
  webkit_web_view_load_uri(view, ("velmo://localhost/" + config.window.url).c_str());
  if (config.window.visible) gtk_widget_show_all(window);
  if (config.window.focus) gtk_window_present(GTK_WINDOW(window));
}

// The caller gets shared ownership, so a command that began on an earlier page can keep using its
// sink after a reload. That sink is closed by then and refuses events.
std::shared_ptr<PageChannelSink> App::Impl::current_sink() const {
  std::lock_guard lock(sink_mutex);
  return sink;
}

// Closing the old sink first drops its queued events and lets its waiting answers go. Threads that
// still hold it get false from deliver and cannot reach the new page by mistake.
void App::Impl::replace_sink() {
  std::lock_guard lock(sink_mutex);
  if (sink) sink->close();
  sink = std::make_shared<PageChannelSink>(view);
}

// Both values enter the script as JSON text, so quotes and backslashes stay inside their literals:
// a name a"b arrives as "a\"b".
void App::Impl::emit_window_event(const std::string& name, const Json& payload) {
  owner->evaluate_script("window.velmoHost.__emit(" + Json(name).dump() + "," + payload.dump() + ")");
}

void App::Impl::notify_window_event(WindowEventKind kind) {
  WindowEvent event{kind};
  if (window_event_handler) window_event_handler(event);
}

// The page's show, hide and focus of its one window; false for any other window command. The
// window's owner hears of a show or hide as it hears of a close request.
bool App::Impl::handle_window_command(const std::string& command, Invoke& invoke) {
  if (command != "show" && command != "hide" && command != "set_focus") return false;
  // Three outcomes are told apart: a label that cannot be read is rejected, a missing one means
  // the application's one window, and a given one has to match the configured label.
  auto label = invoke.optional_text("label");
  if (!label) {
    invoke.reject(label.error());
    // True means the call has been answered, even by a rejection. False would send it on to the
    // plug-ins and towards a second answer.
    return true;
  }
  if (label->has_value() && **label != config.window.label) {
    invoke.reject("window not found");
    return true;
  }
  if (command == "show") {
    owner->show_window();
    notify_window_event(WindowEventKind::Shown);
  } else if (command == "hide") {
    owner->hide_window();
    notify_window_event(WindowEventKind::Hidden);
  } else {
    owner->focus_window();
  }
  invoke.resolve(nullptr);
  return true;
}

void App::Impl::handle_plugin_command(const std::string& name, Invoke invoke) {
  // "plugin:<plugin>|<command>"
  const std::size_t bar = name.find('|');
  // The prefix "plugin:" is 7 characters long, and handle_command has checked for it. In
  // "plugin:dialog|open" the bar is at 13, so 6 characters from 7 give "dialog" and the rest gives
  // "open". Without a bar the whole rest is the plug-in and the command is empty.
  const std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  const std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);
  if (!config.permissions.count(plugin + "|" + command)) {
    invoke.reject("Command " + name + " not allowed by ACL");
    return;
  }
  if (plugin == "event" && (command == "listen" || command == "unlisten")) {
    // No subscription is recorded on this side: emit_window_event hands every event to the host
    // object in the page.
    invoke.resolve(nullptr);
  } else if (plugin == "event" && (command == "emit" || command == "emit_to")) {
    auto event = invoke.text("event");
    if (!event) return invoke.reject(event.error());
    // A payload that is missing or cannot be read is sent as JSON null; only the event name is
    // required.
    const Json payload = invoke.json("payload") ? *invoke.json("payload") : Json();
    emit_window_event(*event, payload);
    invoke.resolve(nullptr);
  } else if (plugin == "app" && command == "version") {
    invoke.resolve(config.package.version);
  } else if (plugin == "app" && command == "name") {
    invoke.resolve(config.package.name);
  } else if (plugin == "app" && command == "identifier") {
    invoke.resolve(config.identifier);
  } else if (plugin == "window" && handle_window_command(command, invoke)) {
    // The call is already answered. For other window commands the condition is false and leaves
    // `invoke` untouched, so a plug-in registered as "window" can still take them.
    return;
  } else if (auto found = plugins.find(plugin); found != plugins.end()) {
    found->second->handle(command, std::move(invoke));
  } else {
    invoke.reject("Command " + name + " not found");
  }
}

App::App(AppConfig config, const AssetTable& assets) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->config = std::move(config);
  // Only the address is kept, so the asset table has to outlive the App.
  impl_->assets = &assets;
}

// Defined here because unique_ptr needs the complete Impl type to delete it.
App::~App() = default;

// Each of these setters keeps a single handler; a later call replaces the earlier one.
void App::on_command(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void App::on_setup(SetupStep step) { impl_->setup_step = std::move(step); }
void App::on_window_event(std::function<void(WindowEvent&)> handler) {
  impl_->window_event_handler = std::move(handler);
}
void App::on_reopen(std::function<void()> handler) { impl_->reopen_handler = std::move(handler); }
void App::on_before_end(std::function<void()> handler) { impl_->before_end_handler = std::move(handler); }

void App::before_end() {
  if (impl_->before_end_handler) impl_->before_end_handler();
}
void App::add_plugin(std::shared_ptr<Plugin> plugin) {
  const auto settings = impl_->config.plugin_settings.find(plugin->name());
  // A plug-in without configured settings gets an empty object, not null. It is initialised before
  // it enters the map, where a second plug-in of the same name would replace the first.
  plugin->initialise(*this, settings == impl_->config.plugin_settings.end() ? Json::object() : settings->second);
  // std::move is only a cast here; the pointer is emptied by the assignment itself, after name()
  // has been read for the key.
  impl_->plugins[plugin->name()] = std::move(plugin);
}

void App::run() {
  gtk_init(nullptr, nullptr);
  // This comes before any web context or window exists, so a second copy shows nothing. It still
  // leaves through App::exit and therefore runs the before-end handler.
  if (!claim_single_instance(*impl_)) exit(0);
  impl_->context = webkit_web_context_get_default();
  // The velmo scheme must be known to the context before create_window loads its first address.
  register_schemes(*impl_);
  grant_page_permissions(*impl_);
  use_system_languages(impl_->context);
  if (impl_->config.automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
  // The first ready event: the window from configuration, then the setup step.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    auto* app = static_cast<App*>(data);
    if (!app->impl_->view) app->impl_->create_window();
    if (app->impl_->setup_step) {
      // The setup step returns an error text on failure, which ends the process with code 1
      // although the window already exists.
      if (auto error = app->impl_->setup_step(*app)) {
        std::cerr << "Failed to setup app: " << *error << std::endl;
        app->exit(1);
      }
    }
    return G_SOURCE_REMOVE;
  }, this, nullptr);
  // A logout, `kill` or a system monitor's End ends the program as Quit does,
  // so its runs end with it; also on a desktop without a tray, where Quit is
  // out of reach. Handled on the main loop, not in a signal handler.
  for (const int end_signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (ignored_at_start(end_signal)) continue;
    g_unix_signal_add(end_signal, [](gpointer data) -> gboolean { static_cast<App*>(data)->exit(0); }, this);
  }
  gtk_main();
  // Reached once something quits the main loop; going through App::exit keeps the before-end
  // handler and the flushing on this path too.
  exit(0);
}

void App::exit(int code) {
  // The last chance for clean-up: _exit runs neither destructors nor atexit functions, so what
  // must happen before the end belongs in this handler.
  before_end();
  // Ends at once, also while tasks run: nothing else is torn down at exit.
  std::fflush(stdout);
  // _exit does not write out stdio buffers, so output still held in them would be lost.
  std::fflush(stderr);
  ::_exit(code);
}

void App::spawn_task(std::function<void()> work) { impl_->tasks.spawn(std::move(work)); }

void App::evaluate_script(std::string script) {
  // Under automation the host's own evaluations are traced, so that window
  // tests can see evaluations that leave no trace in the page.
  if (impl_->config.automation) std::cerr << "[automation] evaluate: " << script.substr(0, 80) << std::endl;
  on_main([this, script = std::move(script)] {
    // Tested when the work runs, on the main thread where `view` is set. A script sent before the
    // window exists is dropped, not queued, and with no callback given its result and errors go
    // unreported.
    if (impl_->view) {
      webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void App::show_window() {
  // Before create_window there is no window and these calls do nothing. Showing all widgets
  // matters for a window configured as not visible, whose web view has not been shown yet.
  if (impl_->window) gtk_widget_show_all(impl_->window);
}
void App::hide_window() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}
void App::minimize_window() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}
void App::focus_window() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

void App::create_tray(TrayOptions options) { create_tray_icon(*impl_, std::move(options)); }

const AppConfig& App::config() const { return impl_->config; }

}  // namespace velmo
