#pragma once
#include "framework/app.h"

namespace velmo::shell {

// The application's command handler: takes the invoke when its name is one
// of the commands (exact, case-sensitive), runs event-loop commands at once
// and the others as tasks. Returns false for every other name.
bool dispatch_command(Invoke& invoke);

}  // namespace velmo::shell
