// The small exports, the version value and the library entry point.
#include <string>

#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

// Fixed by the first GetZUZIVersion call of the process.
int version_value = 0;
bool version_not_set = true;

// Exports call one another (the flows ask GetZUZIVersion): only the outermost
// call starts and ends the run.
int export_depth = 0;

std::string obdr_settings_path() { return ask_home_directory() + "\\OBDRDTCT"; }

}  // namespace

export_call::export_call() {
  if (export_depth++ == 0) win::keep_directory_listings(true);
}

export_call::~export_call() {
  if (--export_depth > 0) return;
  win::keep_directory_listings(false);
  win::fflush(nullptr);
}

void reset_version_value() {
  version_value = 0;
  version_not_set = true;
}

extern "C" int GetZUZIVersion(int value) {
  const export_call call;
  if (version_not_set) {
    version_not_set = false;
    version_value = value;
  }
  return version_value;
}

bool uses_w2k_layout() { return GetZUZIVersion(-1) >= 4; }

extern "C" int IsOBDRDrivePresent(void) {
  const export_call call;
  add_dir("\\", 1);
  const std::string path = obdr_settings_path();
  win::HANDLE file = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                                      nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
  if (file == win::INVALID_HANDLE_VALUE) {
    dr_log("OBDR drive is NOT detected in the system during last reboot...");
    return 0;
  }
  dr_log("OBDR drive is detected in the system during last reboot...");
  dr_log("Creating image file in Tarvelon Home directory...");
  win::CloseHandle(file);
  return 1;
}

extern "C" int SetAutoUpdateIso(int flag) {
  const export_call call;
  const std::string path = obdr_settings_path();
  win::WritePrivateProfileStringA("Iso", "UpdateIso", flag == 1 ? "1" : "0", path.c_str());
  dr_log("Leaving SetAutoUpdateIso()");
  return flag;
}

int DllMain(void*, unsigned long reason, void*) {
  // At process detach the library's state may already be gone: nothing runs.
  if (reason == 1) {
    const export_call call;
    dr_log("DRcreate Image is executed.\r\n");
  }
  return 1;
}
