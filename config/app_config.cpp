/*
 * Assembles the record that the application starts from, out of constants fixed at build time.
 * build_context is the entry: it fills in the names and the package, checks the version, describes
 * the window, then calls content_security_policy and page_permissions for what the page may load
 * and invoke. Those two can also be called alone, and they build their result afresh at each call.
 * A malformed version ends the build of the record with an exception, so a caller gets a complete
 * record or none.
 */
#include "config/app_config.h"

#include <regex>
#include <stdexcept>

#include "config/window_icon.h"

namespace velmo::config {

namespace {

// Skips empty parts before adding the separator, so a build constant that is blank leaves no
// double or trailing space: "a", "" and "b" give "a b".
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Accepts exactly three groups of digits: "1.4.0" passes, while "1.4", "v1.4.0" and "1.4.0-beta"
// throw. The pattern is static, so it is compiled once, at the first call.
void require_semantic_version(const std::string& version) {
  static const std::regex semver(R"(^\d+\.\d+\.\d+$)");
  if (!std::regex_match(version, semver)) throw std::runtime_error("invalid version " + version);
}

// Joins plug-in and command with a bar, so "shell" with "open" is stored as "shell|open". The
// prefix keeps equal command names apart: "menu|is_enabled", "window|is_enabled" and
// "autostart|is_enabled" are three separate grants.
void grant(PermissionSet& set, const std::string& plugin, std::initializer_list<const char*> commands) {
  for (const char* command : commands) set.insert(plugin + "|" + command);
}

}  // namespace

// The script-src written here names only 'self'; complete_policy in the framework is what adds
// hash sources to such a directive. form-action and base-uri have to be spelled out because
// default-src does not cover them. The sources of connect-src go through join, since they are
// separated by spaces while directives are separated by semicolons.
std::string content_security_policy() {
  // Held without a scheme because the same host pattern is listed twice below, once for https and
  // once for wss.
  const std::string rtdb = VELMO_CSP_RTDB_WILDCARD;
  // Images only from what the page draws itself: an image from a web host is fetched as soon as
  // it is drawn, so any image that an answer managed to draw would send its address out unasked.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:"
         "; connect-src " +
         join({"'self'", "ipc://localhost", VELMO_CSP_GOOGLEAPIS_WILDCARD, VELMO_CSP_STORAGE_WILDCARD,
               "https://" + rtdb, "wss://" + rtdb, VELMO_CSP_FIRESTORE_HOST, VELMO_CSP_IDENTITY_HOST,
               VELMO_CSP_SECURETOKEN_HOST, VELMO_WEB_HOST, VELMO_ANTHROPIC_API, VELMO_CSP_EXTRA_CONNECT}) +
         "; font-src 'self' data:"
         // Markup drawn from an answer can neither send a form anywhere nor move the page's base address.
         "; form-action 'none'; base-uri 'none'";
}

// The list is explicit: a plug-in command that is not named here is not in the set, so a page
// feature that needs a new command needs a new entry too. Most window entries only read state;
// show, hide, set_focus and internal_toggle_maximize change it.
PermissionSet page_permissions() {
  PermissionSet set;
  grant(set, "app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
                     "framework_version"});
  grant(set, "event", {"listen", "unlisten", "emit", "emit_to"});
  grant(set, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  grant(set, "menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
                      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"});
  grant(set, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                      "is_absolute"});
  grant(set, "resources", {"close"});
  grant(set, "tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
  grant(set, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  grant(set, "window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                        "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                        "cursor_position", "theme", "is_always_on_top", "internal_toggle_maximize", "show", "hide",
                        "set_focus"});
  grant(set, "autostart", {"enable", "disable", "is_enabled"});
  grant(set, "dialog", {"open"});
  grant(set, "process", {"restart"});
  grant(set, "shell", {"open"});
  grant(set, "updater", {"check", "download", "install", "download_and_install"});
  return set;
}

AppConfig build_context(bool automation) {
  AppConfig config;
  config.product_name = "velmo";
  config.identifier = "com.velmo.desktop";
  config.package = {"velmo", VELMO_VERSION, "velmo-desktop"};
  // Must follow the assignment of the package, whose version it reads.
  require_semantic_version(config.package.version);
  // Designated initialisers have to keep the order in which the struct declares its fields, so a
  // new one goes in at its declared place.
  config.window = {.label = "main",
                   .url = "index.html",
                   .title = "velmo Desktop",
                   .width = 1100,
                   .height = 700,
                   .center = true,
                   .visible = true,
                   .focus = true,
                   .drag_drop_enabled = true,
                   .background_throttling = false};
  config.content_security_policy = content_security_policy();
  config.permissions = page_permissions();
  // The explicit std::string turns the plus into string concatenation, which two plain literals
  // would not allow.
  config.plugin_settings["updater"] = {{"endpoints", {std::string(VELMO_WEB_HOST) + "/updates/latest.json"}},
                                       {"pubkey", VELMO_UPDATE_PUBKEY},
                                       {"ca_file", VELMO_TEST_CA_FILE}};
  config.plugin_settings["shell"] = {{"open", true}};
  config.window_icon_rgba = window_icon_rgba();
  config.automation = automation;
  return config;
}

}  // namespace velmo::config
