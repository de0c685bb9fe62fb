// Files, devices, the profile writer, the registry, the user interface and the
// home directory component: the layer's names answered by the real calls.
#include "platform/windows/real.h"

// The product's home directory component, imported by ordinal (510, 503).
extern "C" {
__declspec(dllimport) void WINAPI PrepareHomeQuery(void* block);
__declspec(dllimport) void WINAPI GetHomeDirectory(void* block, char* buffer, int length);
}

namespace {

// Outside namespace win, where HKEY is the real type the macro casts to.
::HKEY real_local_machine() { return HKEY_LOCAL_MACHINE; }

// A 32-bit out-value of the real API copied into the layer's, which has its own type.
template <typename Out, typename In>
void give(Out* out, In value) {
  if (out != nullptr) *out = static_cast<Out>(value);
}

}  // namespace

namespace win {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  return real::layer_handle(::CreateFileA(name, access, share,
                                          reinterpret_cast<::LPSECURITY_ATTRIBUTES>(security),
                                          disposition, flags, real::handle(template_file)));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, DWORD* read, LPOVERLAPPED overlapped) {
  ::DWORD done = 0;
  const BOOL ok = ::ReadFile(real::handle(file), buffer, to_read, &done,
                             reinterpret_cast<::LPOVERLAPPED>(overlapped));
  give(read, done);
  return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, DWORD* written, LPOVERLAPPED overlapped) {
  ::DWORD done = 0;
  const BOOL ok = ::WriteFile(real::handle(file), buffer, to_write, &done,
                              reinterpret_cast<::LPOVERLAPPED>(overlapped));
  give(written, done);
  return ok;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  ::LONG high = distance_high != nullptr ? *distance_high : 0;
  const ::DWORD low = ::SetFilePointer(real::handle(file), distance,
                                       distance_high != nullptr ? &high : nullptr, method);
  give(distance_high, high);
  return low;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  ::DWORD high = 0;
  const ::DWORD low = ::GetFileSize(real::handle(file), &high);
  give(size_high, high);
  return low;
}

BOOL CloseHandle(HANDLE object) { return ::CloseHandle(real::handle(object)); }
BOOL DeleteFileA(LPCSTR name) { return ::DeleteFileA(name); }
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
  return ::CopyFileA(existing, target, fail_if_exists);
}
BOOL MoveFileA(LPCSTR existing, LPCSTR target) { return ::MoveFileA(existing, target); }
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  return ::MoveFileExA(existing, target, flags);
}
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  return ::SetFileAttributesA(name, attributes);
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULONGLONG* free_to_caller, ULONGLONG* total,
                         ULONGLONG* total_free) {
  ULARGE_INTEGER caller{}, all{}, free{};
  const BOOL ok = ::GetDiskFreeSpaceExA(directory, &caller, &all, &free);
  if (ok) {
    give(free_to_caller, caller.QuadPart);
    give(total, all.QuadPart);
    give(total_free, free.QuadPart);
  }
  return ok;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return ::GetSystemDirectoryA(buffer, size); }
DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD max) {
  return ::QueryDosDeviceA(device, target, max);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, DWORD* returned, LPOVERLAPPED overlapped) {
  ::DWORD done = 0;
  const BOOL ok = ::DeviceIoControl(real::handle(device), code, in, in_size, out, out_size, &done,
                                    reinterpret_cast<::LPOVERLAPPED>(overlapped));
  give(returned, done);
  return ok;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  return ::WritePrivateProfileStringA(section, key, value, file);
}

HKEY hkey_local_machine() { return real::layer_key(real_local_machine()); }

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, DWORD access, HKEY* result) {
  ::HKEY opened = nullptr;
  const LONG status = ::RegOpenKeyExA(real::key(key), subkey, options, access, &opened);
  if (result != nullptr) *result = status == ERROR_SUCCESS ? real::layer_key(opened) : nullptr;
  return status;
}

LONG RegQueryValueExA(HKEY key, LPCSTR value, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
  (void)reserved;
  ::DWORD kind = 0;
  ::DWORD length = size != nullptr ? *size : 0;
  const LONG status = ::RegQueryValueExA(real::key(key), value, nullptr, &kind, data,
                                         size != nullptr ? &length : nullptr);
  give(type, kind);
  give(size, length);
  return status;
}

LONG RegCloseKey(HKEY key) { return ::RegCloseKey(real::key(key)); }

int MessageBoxA(void* owner, LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) { return ::CharUpperBuffA(text, length); }

void PrepareHomeQuery(void* block) { ::PrepareHomeQuery(block); }
void GetHomeDirectory(void* block, char* buffer, int length) {
  ::GetHomeDirectory(block, buffer, length);
}

}  // namespace win
