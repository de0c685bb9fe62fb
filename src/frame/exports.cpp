// The small exports and the library entry point.
#include <string>

#include "frame/frame.h"
#include "iso/model.h"
#include "owners.h"
#include "pelcor.h"
#include "platform/win32.h"

namespace {

// Answers whether the settings file in the home directory can be opened, and stores one setting in
// it. Both exports ask for the home anew on each call, and each holds an export_call until it
// returns.
std::string obdr_settings_path() { return ask_home_directory() + "\\OBDRDTCT"; }

}  // namespace

extern "C" int IsOBDRDrivePresent(void) {
  const export_call call;
  add_dir("\\", 1);
  const std::string path = obdr_settings_path();
  const owned_handle file(win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                                           nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
  // Only the opening counts: a file that exists but cannot be opened for reading is answered as
  // absent too.
  if (!file) {
    dr_log("OBDR drive is NOT detected in the system during last reboot...");
    return 0;
  }
  dr_log("OBDR drive is detected in the system during last reboot...");
  dr_log("Creating image file in Tarvelon Home directory...");
  return 1;
}

extern "C" int SetAutoUpdateIso(int flag) {
  const export_call call;
  const std::string path = obdr_settings_path();
  // Any flag but 1 is stored as "0", yet returned unchanged: 2 writes "0" and answers 2.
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
