// The tray icon through AppIndicator. Where no tray host runs, the indicator
// simply stays invisible (the log says so once); building it never fails.
// AppIndicator reports no clicks on the icon itself (a left click opens the
// menu), so this backend never calls TrayOptions::on_icon.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <iostream>
#include <string_view>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

struct TrayState {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  bool missing_reported = false;
};

// AppIndicator takes icons by file; the glyph is written once per run.
std::string write_icon(const TrayOptions& options) {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "velmo-tray";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / "velmo-tray.png";
  GBytes* bytes = g_bytes_new(options.icon_rgba.data(), options.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options.icon_width,
                                                options.icon_height, options.icon_width * 4);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return file.string();
}

bool host_registered(GDBusProxy* watcher) {
  gchar* owner = g_dbus_proxy_get_name_owner(watcher);
  GVariant* registered = g_dbus_proxy_get_cached_property(watcher, "IsStatusNotifierHostRegistered");
  const bool host = owner && registered && g_variant_get_boolean(registered);
  if (registered) g_variant_unref(registered);
  g_free(owner);
  return host;
}

// A desktop without a StatusNotifier host shows no indicator at all; the user
// is told once, at start, how the window comes back instead.
void report_tray_host(TrayState& state, bool host) {
  if (!host && !state.missing_reported) {
    state.missing_reported = true;
    std::cerr << "[Tray] No StatusNotifier host on this desktop: the tray icon is not shown; "
                 "closing the window minimizes it" << std::endl;
  }
  if (state.options.on_host_presence) state.options.on_host_presence(host);
}

void on_watcher_changed(GDBusProxy* watcher, gpointer data) {
  report_tray_host(*static_cast<TrayState*>(data), host_registered(watcher));
}

// The watcher may come and go, and a host may register later: the proxy
// follows its owner and properties for the life of the process.
void on_watcher_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<TrayState*>(data);
  GDBusProxy* watcher = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (!watcher) return report_tray_host(*state, false);
  g_signal_connect(watcher, "notify::g-name-owner", G_CALLBACK(+[](GDBusProxy* proxy, GParamSpec*, gpointer d) {
                     on_watcher_changed(proxy, d);
                   }), state);
  g_signal_connect(watcher, "g-properties-changed", G_CALLBACK(+[](GDBusProxy* proxy, GVariant*, GStrv, gpointer d) {
                     on_watcher_changed(proxy, d);
                   }), state);
  // The watcher announces hosts by signals; its cached property is not renewed by them.
  g_signal_connect(watcher, "g-signal", G_CALLBACK(+[](GDBusProxy*, gchar*, gchar* name, GVariant*, gpointer d) {
                     const std::string_view signal(name);
                     if (signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered") {
                       report_tray_host(*static_cast<TrayState*>(d), signal == "StatusNotifierHostRegistered");
                     }
                   }), state);
  on_watcher_changed(watcher, state);
}

void check_tray_host(TrayState* state) {
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                           "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", nullptr, on_watcher_ready, state);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<TrayState*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmo-item-id"));
  if (state->options.on_menu && id) state->options.on_menu(id);
}

}  // namespace

void create_tray_icon(App::Impl&, TrayOptions options) {
  auto* state = new TrayState{std::move(options)};  // lives as long as the process
  const std::string icon = write_icon(state->options);
  state->indicator = app_indicator_new("velmo", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(state->indicator, state->options.tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& entry : state->options.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), "velmo-item-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), state);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(state->indicator, GTK_MENU(menu));
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  check_tray_host(state);
}

}  // namespace velmo
