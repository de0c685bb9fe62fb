// Writes string values into the registry of a Wine prefix, including under
// HKEY_LOCAL_MACHINE\HARDWARE, which Windows keeps volatile (rebuilt at each
// start) and which `reg add` therefore cannot write: the keys are created
// volatile, and last as long as the prefix's wineserver runs.
//
//   set_registry.exe "HARDWARE\DEVICEMAP\Scsi\Scsi Port 0" Driver atapi ...
// Each key below HKEY_LOCAL_MACHINE is followed by one value name and its text.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: set_registry KEY NAME TEXT [KEY NAME TEXT ...]\n");
    return 2;
  }
  for (int i = 1; i + 2 < argc; i += 3) {
    const DWORD options = _strnicmp(argv[i], "HARDWARE\\", 9) == 0 ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[i], 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr);
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExA(key, argv[i + 1], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[i + 2]),
                              static_cast<DWORD>(std::strlen(argv[i + 2]) + 1));
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "set_registry: %s\\%s: error %ld\n", argv[i], argv[i + 1], status);
      return 1;
    }
  }
  return 0;
}
