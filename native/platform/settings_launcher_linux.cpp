#include "platform/settings_launcher.h"

#include <glib.h>

namespace velmo::platform {

std::optional<std::string> open_power_settings() {
  gchar* argv[] = {const_cast<gchar*>("gnome-control-center"), const_cast<gchar*>("power"), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib detaches the child, so nothing waits for it
  // and no zombie is left behind when the settings window closes.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    return std::nullopt;
  }
  std::string description = error->message;
  g_error_free(error);
  return description;
}

}  // namespace velmo::platform
