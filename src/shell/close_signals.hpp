#pragma once
// SIGINT and SIGTERM are the close request, whichever thread the kernel hands them to.

namespace zorvi::shell {

// Installs the handlers; call first thing in main, before any thread of the program starts.
void install_close_signals();

// Waits for the next close signal on the calling thread and answers its number.
int wait_close_signal();

} // namespace zorvi::shell
