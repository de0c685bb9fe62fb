// The roof's run of an export and the library entry point: what every export
// (and the host's status and refresh) goes through on its way in and out.
#pragma once

#include "conventions.h"

// Held by every export (and the entry point) for its whole run. The outermost
// one starts name resolution with no directory listing kept, so that each
// export sees the files as they are when it is called; when it ends, the
// listings are forgotten and standard output is flushed, so that everything
// the export echoed is out before it returns.
class export_call {
 public:
  export_call();
  ~export_call();
  export_call(const export_call&) = delete;
  export_call& operator=(const export_call&) = delete;
};

// The library entry point; reason 1 is process attach. Returns 1.
int WIN_STDCALL DllMain(void* instance, unsigned long reason, void* reserved);
