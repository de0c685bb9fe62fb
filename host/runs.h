// The runs of create and update: the export called while the progress line
// watches the staged image, then what a person needs to read: the result
// line, the lines of the template list the image does not hold, and a
// failure in a few lines; with --json one document instead.
#pragma once

#include <string>

#include "library.h"

struct run_flags {
  bool verbose = false;   // the library's messages were shown as logged
  bool json = false;      // one JSON document on standard output
  bool strict = false;    // a line the image does not hold is a failure
  bool progress = false;  // the progress line is shown (a terminal, and not --no-progress)
};

// The host folder of the library's home directory, as the machine answers it.
std::string home_folder();

// The exit status of a run that stopped for a signal (Ctrl-C, SIGTERM), with
// the line that says so; `status` when none came. A run that failed because
// of it removed what it had made and kept the last good image.
int stopped_status(const char* command, bool failed, int status);

// create SETUP_DIR and update FILE through the loaded library, its echo held
// (hold_library_echo) unless the messages were shown; the exit status.
int create_run(const library& lib, const std::string& setup_dir, const run_flags& flags);
int update_run(const library& lib, const std::string& file, const run_flags& flags);
