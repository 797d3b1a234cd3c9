#pragma once
// Where the log's records go, for the rare code that must catch a library's own printing to
// standard error for a while without catching the studio's records with it.

namespace zorvi::log {

// A descriptor of the caller's (it stays the caller's to close), or -1 for standard error.
void set_output_fd(int fd);

} // namespace zorvi::log
