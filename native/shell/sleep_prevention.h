#pragma once
// Keeping the PC awake while the program runs, and what the page is told.
#include "framework/json.h"

namespace velmo::shell {

// Asks the system to stay awake for the process's life and records in
// SLEEP_PREVENTED whether it agreed; a refusal is reported, not fatal.
void keep_system_awake();

// The page's view of it: {"active": SLEEP_PREVENTED}.
Json sleep_status();

}  // namespace velmo::shell
