#pragma once

namespace velmo::shell {

// Assembles the application and runs its event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velmo::shell
