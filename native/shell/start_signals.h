#pragma once
// How a signal ends the program while it starts.

namespace velmo::shell {

// TERM, INT and HUP end the program with status 0 from here on, as they end
// the running program; the event loop takes them over once it is built. A
// signal that the program was started with ignored (nohup) stays ignored.
void end_start_on_signals();

}  // namespace velmo::shell
