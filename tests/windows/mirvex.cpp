// A stand-in for the product's home directory component Mirvex.dll, for the
// tests under Wine: ordinal 510 prepares the query, ordinal 503 answers the
// home directory from the environment variable MIRVEX_HOME (nothing when it
// is unset), both with the standard Windows calling convention.
#include <windows.h>

#include <cstring>

extern "C" {

__declspec(dllexport) void WINAPI PrepareHomeQuery(void* block) {
  // The caller zero-filled the block and never reads it; mark it as prepared.
  static_cast<unsigned char*>(block)[0] = 1;
}

__declspec(dllexport) void WINAPI GetHomeDirectory(void* block, char* buffer, int length) {
  (void)block;
  if (buffer == nullptr || length <= 0) return;
  char home[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("MIRVEX_HOME", home, sizeof home);
  if (n == 0 || n >= sizeof home || static_cast<int>(n) >= length) return;
  std::memcpy(buffer, home, n + 1);
}

}  // extern "C"
