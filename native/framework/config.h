#pragma once
// The application's configuration record, fixed when the program is built.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json.h"

namespace velmo {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  bool background_throttling = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
};

// Granted plug-in commands, as "<plugin>:<command>" (e.g. "dialog:open").
using PermissionSet = std::set<std::string>;

struct AppConfig {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  WindowConfig window;
  std::string content_security_policy;
  PermissionSet permissions;
  std::map<std::string, Json> plugin_settings;  // by plug-in name
  std::vector<std::uint8_t> window_icon_rgba;    // 16 x 16
  bool automation = false;                       // allow WebDriver to drive the window
};

}  // namespace velmo
