// The library's echo of its messages on standard output. A run shows its
// result, not the library's messages, which PELCOR.log holds: the echo is
// held back from the library's loading to the run's result, and kept, so
// that a failure can tell the messages of the step that failed. With -v it
// is shown as it is logged (on standard error when standard output holds a
// JSON document).
#pragma once

#include <string>

// Holds the echo back from now on, kept (or, `onto_stderr`, sends it to
// standard error, kept nowhere).
void hold_library_echo(bool onto_stderr = false);

// Ends the hold: what the library echoed meanwhile, "" when nothing was held
// or it went to standard error.
std::string release_library_echo();
