// The run of an export: what every export does on its way in and out.
#include "exports/exports.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

// Calls may nest (a run that holds one and calls code that holds another):
// only the outermost starts and ends the run.
int export_depth = 0;

std::string home_of_run;

}  // namespace

export_call::export_call(run_start start) {
  if (export_depth++ > 0) return;
  win::keep_directory_listings(true);
  if (start == run_start::plain) return;
  home_of_run = ask_home_directory();
  work_dir = home_of_run + "\\";
  if (start == run_start::fresh_model) clear_image_model();
  if (start != run_start::in_home) add_dir("\\", 1);
}

export_call::~export_call() {
  if (--export_depth > 0) return;
  win::keep_directory_listings(false);
  win::fflush(nullptr);
}

const std::string& run_home() { return home_of_run; }
