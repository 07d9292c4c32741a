#pragma once
// The "updater" plug-in: `check` and `download_and_install` {id, onEvent}.
// Settings: "endpoints" (the manifest address first), "pubkey" (see
// signature.h) and "ca_file" (test builds only: a PEM to trust).
#include <memory>
#include <string>

#include "framework/plugin.h"

namespace velmo {

// `program_path`: the executable that an install replaces.
std::shared_ptr<Plugin> make_update_plugin(std::string program_path);

}  // namespace velmo
