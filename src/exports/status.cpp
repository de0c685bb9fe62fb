// The runs of status and refresh: each step of the comparison and of the
// refresh in a run of its own, on the machine the host program describes.
#include "exports/status.h"

#include "exports/exports.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/machine.h"
#include "platform/win32.h"
#include "frame/frame.h"
#include "prepare/create.h"
#include "prepare/partinfo.h"

image_status ask_image_status(const char* argument, bool compare_bytes) {
  const export_call call(run_start::fresh_model);
  image_status status;
  compare_image(argument, run_home(), status, compare_bytes);
  clear_image_model();
  return status;
}

void refresh_own_files() {
  const export_call call(run_start::in_home);
  write_partition_snapshot(run_home().c_str());
  write_signature_files(run_home(), home_asks_for_cd());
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
                       {ask_image_status, library_loaded, build_as_create, refresh_own_files, refresh_image});
}

std::string machine_image_to_build() {
  win::load_machine();
  const export_call call(run_start::in_home);
  return image_to_build();
}

image_status machine_image_boot_chain(const std::string& image) {
  win::load_machine();
  // The build's model is no longer needed: it goes before the image is read.
  const export_call call(run_start::fresh_model);
  image_status status;
  find_image_boot_chain(image, status);
  return status;
}

bool machine_path_exists(const char* name) {
  win::load_machine();
  win::stat_t there{};
  return win::_stat(name, &there) == 0;
}

