#pragma once
#include "framework/config.h"

namespace velmo::config {

// The application's configuration record, from constants of the build.
AppConfig build_context(bool automation);

// The content security policy, one line of six directives.
std::string content_security_policy();

// The resolved permission set of the page (plug-in commands it may invoke).
PermissionSet page_permissions();

}  // namespace velmo::config
