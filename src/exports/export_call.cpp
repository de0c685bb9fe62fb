// The run of an export: what every export does on its way in and out.
#include "exports/exports.h"
#include "frame/frame.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

// Calls may nest (a run that holds one and calls code that holds another):
// only the outermost starts and ends the run.
int export_depth = 0;

}  // namespace

export_call::export_call() {
  if (export_depth++ == 0) win::keep_directory_listings(true);
}

export_call::~export_call() {
  if (--export_depth > 0) return;
  win::keep_directory_listings(false);
  win::fflush(nullptr);
}
