#pragma once
// A framework plug-in: commands the page reaches as "plugin:<name>|<command>",
// checked against the permission set before they run.
#include <string>

#include "invoke.h"

namespace velmo {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called when the app is built, with the plug-in's settings object.
  virtual void initialise(App& /*app*/, const Json& /*settings*/) {}
  // Handles one permitted command; answers through the invoke.
  virtual void handle(const std::string& command, Invoke invoke) = 0;
};

}  // namespace velmo
