// The six exported functions and the library entry point. Each export holds
// an export_call for its whole run and wires the flows together: the
// creation flow and the update flow are handed the updater's image change
// for the build list's insert and replace lines.
#include <string>

#include "floppy/floppy.h"
#include "exports/exports.h"
#include "frame/frame.h"
#include "frame/run_lock.h"
#include "platform/owners.h"
#include "pelcor.h"
#include "platform/win32.h"
#include "prepare/create.h"
#include "prepare/partinfo.h"
#include "update/update.h"

namespace {

std::string obdr_settings_path() { return run_home() + "\\OBDRDTCT"; }

}  // namespace

extern "C" int IsOBDRDrivePresent(void) {
  // Each call appends a root entry, as creation and the update enter theirs;
  // nothing else here uses the model.
  const export_call call(run_start::root_appended);
  const std::string path = obdr_settings_path();
  const owned_handle file(win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                                           nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
  if (!file) {
    dr_log("OBDR drive is NOT detected in the system during last reboot...");
    return 0;
  }
  dr_log("OBDR drive is detected in the system during last reboot...");
  dr_log("Creating image file in Tarvelon Home directory...");
  return 1;
}

extern "C" int CreateIsoImage(const char* argument) {
  const export_call call(run_start::fresh_model);
  return create_iso_image(argument, change_image);
}

extern "C" int UpdateIsoImage(const char* local_file) {
  // Whatever an earlier call left, the update starts from an empty model and
  // unset build parameters, so that its own list is what is carried out.
  const export_call call(run_start::fresh_model);
  run_lock lock;
  if (const step_result refused = lock.take(run_home(), "UpdateIsoImage")) {
    report_refusal(*refused);
    return 0;
  }
  write_partition_snapshot(run_home().c_str());
  return update_iso_image(local_file);
}

extern "C" int SetAutoUpdateIso(int flag) {
  const export_call call(run_start::in_home);
  const std::string path = obdr_settings_path();
  win::WritePrivateProfileStringA("Iso", "UpdateIso", flag == 1 ? "1" : "0", path.c_str());
  dr_log("Leaving SetAutoUpdateIso()");
  return flag;
}

extern "C" int ChangeNtFlpyBootSector(int drive) {
  const export_call call;
  if (int code = IsNTSetupDisk1(drive); code != 0) {
    dr_log("ChangeNtFlpyBootSector : IsNTSetupDisk1() failed with error : [%d]", code);
    return code;
  }
  if (int code = CheckIfFloppyAlreadyModified(drive); code != 0) {
    dr_log("ChangeNtFlpyBootSector : CheckIfFloppyAlreadyModified() failed with error : [%d]",
           code);
    return code;
  }
  if (int code = FixFloppyBoot(drive); code != 0) {
    dr_log("ChangeNtFlpyBootSector : FixFloppyBoot() failed with error : [%d]", code);
    return code;
  }
  return 0;
}

extern "C" int GetZUZIVersion(int value) {
  const export_call call;
  return version_value_of(value);
}

void library_loaded() {
  // The library's first run: work_dir is fixed before anything else runs.
  const export_call call(run_start::in_home);
  dr_log("DRcreate Image is executed.\r\n");
}

int DllMain(void*, unsigned long reason, void*) {
  // At process detach the library's state may already be gone: nothing runs.
  if (reason == 1) library_loaded();
  return 1;
}
