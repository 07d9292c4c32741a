#pragma once
// Keeps the system from sleeping for as long as this process lives.
#include <string>

#include "framework/result.h"

namespace velmo::platform {

// Takes a sleep inhibitor lock from the login manager and holds it until the
// process ends. Gives the lock's file descriptor, or the system's description
// of why no lock was granted.
Result<int> inhibit_sleep();

}  // namespace velmo::platform
