// The roof's run of an export and the library entry point: what every export
// (and the host's status and refresh) goes through on its way in and out.
#pragma once

#include <string>

#include "base/conventions.h"

// What a run fixes at its beginning, beside the directory listings.
enum class run_start {
  plain,          // nothing more: the run needs neither the home nor the model
  in_home,        // the home directory, asked once, and work_dir formed from it
  root_appended,  // the home, and one more root entry appended to the model as it stands
  fresh_model,    // the home, and the model emptied with its root entered: every build starts here
};

// Held by every export (and the entry point, and the host's status and
// refresh) for its whole run: the one beginning and end of a run. The
// outermost one starts name resolution with no directory listing kept, so
// that each export sees the files as they are when it is called, and fixes
// what `start` says; when it ends, the listings are forgotten and standard
// output is flushed, so that everything the export echoed is out before it
// returns.
class export_call {
 public:
  explicit export_call(run_start start = run_start::plain);
  ~export_call();
  export_call(const export_call&) = delete;
  export_call& operator=(const export_call&) = delete;
};

// The home directory of the run, as the home component answered it at the
// run's beginning (no trailing backslash; empty when it answered nothing).
const std::string& run_home();

// What the library does as it is loaded: fixes work_dir and logs its first
// message. The host's refresh begins its logged work so, as the loaded
// library would.
void library_loaded();

// The library entry point; reason 1 is process attach. Returns 1.
int WIN_STDCALL DllMain(void* instance, unsigned long reason, void* reserved);
