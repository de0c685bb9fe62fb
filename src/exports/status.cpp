// The runs of status and refresh: each step of the comparison and of the
// refresh in a run of its own, on the machine the host program describes.
#include "exports/status.h"

#include "exports/exports.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/machine.h"
#include "platform/win32.h"
#include "prepare/partinfo.h"

image_status ask_image_status(const char* argument, bool compare_bytes) {
  const export_call call(run_start::fresh_model);
  image_status status;
  compare_image(argument, run_home(), status, compare_bytes);
  clear_image_model();
  return status;
}

image_status ask_left_out_lines(const char* argument) {
  const export_call call(run_start::fresh_model);
  image_status status;
  find_left_out_lines(argument, run_home(), status);
  clear_image_model();
  return status;
}

void refresh_partition_snapshot() {
  const export_call call(run_start::in_home);
  write_partition_snapshot(run_home().c_str());
}

step_result refresh_image(image_status& status) {
  const export_call call(run_start::in_home);
  return refresh_in_place(status);
}

int build_as_create(const char* argument) { return CreateIsoImage(argument); }

image_status machine_status(const char* argument) {
  win::load_machine();
  return ask_image_status(argument);
}

refresh_answer machine_refresh(const char* argument) {
  win::load_machine();
  return bring_current(argument,
                       {ask_image_status, library_loaded, build_as_create, refresh_partition_snapshot, refresh_image});
}

image_status machine_left_out_lines(const char* argument) {
  win::load_machine();
  return ask_left_out_lines(argument);
}

