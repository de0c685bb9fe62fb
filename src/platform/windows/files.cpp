// Files, devices, the profile writer, the registry, the user interface and the
// home directory component: the layer's names answered by the real calls.
#include <cstdint>
#include <map>
#include <string>

#include "platform/windows/real.h"
#include "platform/windows/spelling.h"

// The product's home directory component, imported by ordinal (510, 503).
extern "C" {
__declspec(dllimport) void WINAPI PrepareHomeQuery(void* block);
__declspec(dllimport) void WINAPI GetHomeDirectory(void* block, char* buffer, int length);
}

namespace {

// Outside namespace win, where HKEY is the real type the macro casts to.
::HKEY real_local_machine() { return HKEY_LOCAL_MACHINE; }

// True when the name is a file on a disk, not a device (NUL, COM1, a pipe).
bool names_disk_file(LPCSTR name) {
  const ::HANDLE h = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return disk;
}

win::FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The identity each open of an entry itself read in its check, kept until its
// handle is closed: the log asks for it with every message.
std::map<::HANDLE, win::FileIdentity>& identities_read() {
  static std::map<::HANDLE, win::FileIdentity> read;
  return read;
}

// Opens the entry at the name itself: Windows 2000 opens a link (a reparse
// point) rather than what it names; Windows NT 4.0, which has no links, does
// not know the flag and refuses it, and is asked again without it. Anything
// but a file on a disk is refused with ERROR_ACCESS_DENIED: one question
// tells it, as a device or a pipe answers no file information (NUL, COM1 and
// pipes fail it), and a folder or a link says what it is in its attributes.
::HANDLE open_entry_itself(LPCSTR name, ::DWORD access, ::DWORD share, ::LPSECURITY_ATTRIBUTES security,
                           ::DWORD disposition, ::DWORD flags, ::HANDLE template_file) {
  ::HANDLE h = ::CreateFileA(name, access, share, security, disposition, flags, template_file);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER)
    h = ::CreateFileA(name, access, share, security, disposition, flags & ~::DWORD{FILE_FLAG_OPEN_REPARSE_POINT},
                      template_file);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file = ::GetFileInformationByHandle(h, &info) &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!file) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  identities_read()[h] = identity_of(info);
  return h;
}

// A 32-bit out-value of the real API copied into the layer's, which has its own type.
template <typename Out, typename In>
void give(Out* out, In value) {
  if (out != nullptr) *out = static_cast<Out>(value);
}

}  // namespace

namespace win {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

HANDLE CreateFileA(LPCSTR caller_name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  const auto real_security = reinterpret_cast<::LPSECURITY_ATTRIBUTES>(security);
  const std::string spelled =
      real::disk_spelling(caller_name, disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING);
  const LPCSTR name = spelled.c_str();
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0)
    return real::layer_handle(
        open_entry_itself(name, access, share, real_security, disposition, flags, real::handle(template_file)));
  return real::layer_handle(
      ::CreateFileA(name, access, share, real_security, disposition, flags, real::handle(template_file)));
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

BOOL file_identity(HANDLE file, FileIdentity* identity) {
  const auto known = identities_read().find(real::handle(file));
  if (known != identities_read().end()) {
    *identity = known->second;
    return TRUE;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(real::handle(file), &info)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *identity = identity_of(info);
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  identities_read().erase(real::handle(object));
  return ::CloseHandle(real::handle(object));
}
BOOL DeleteFileA(LPCSTR name) { return ::DeleteFileA(name); }

// A link at the name is removed itself (a reparse point: never what it
// names), and so is a file; a folder, a device or a read-only file stays,
// refused. A file open without FILE_SHARE_DELETE refuses its deletion with
// ERROR_SHARING_VIOLATION.
BOOL remove_stale_name(LPCSTR name) {
  const ::DWORD attributes = ::GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const ::DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? TRUE : FALSE;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryA(name) : ::DeleteFileA(name);
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 || !names_disk_file(name)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::DeleteFileA(name);
}
// As the layer's contract says, a copy that fails part way leaves the target
// as it was: the bytes go to a new file beside the target, which then takes
// the target's place in one step.
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
  const std::string to(target);
  const std::size_t separator = to.find_last_of("\\/:");
  std::string folder = separator == std::string::npos ? std::string(".") : to.substr(0, separator + 1);
  if (fail_if_exists && ::GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES) {
    ::SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  char beside[MAX_PATH] = {};
  if (::GetTempFileNameA(folder.c_str(), "pel", 0, beside) == 0) return FALSE;
  if (::CopyFileA(existing, beside, FALSE) &&
      ::MoveFileExA(beside, target, fail_if_exists ? 0 : MOVEFILE_REPLACE_EXISTING))
    return TRUE;
  const ::DWORD code = ::GetLastError();
  ::DeleteFileA(beside);
  ::SetLastError(code);
  return FALSE;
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

BOOL descriptor_identity(int fd, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  const ::HANDLE h = real::handle_of_descriptor(fd);
  if (h == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!::GetFileInformationByHandle(h, &info)) return FALSE;
  if (identity != nullptr) *identity = identity_of(info);
  return TRUE;
}

BOOL entry_identity(LPCSTR name, FileIdentity* identity) {
  // Opened for no access, sharing everything: only its information is read,
  // and no open of the file by anyone is in the way.
  const ::HANDLE h = open_entry_itself(real::disk_spelling(name, true).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  // The open's check read the identity already; it goes with the handle.
  const auto known = identities_read().find(h);
  if (identity != nullptr) *identity = known->second;
  identities_read().erase(known);
  ::CloseHandle(h);
  return TRUE;
}

BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return ::LockFile(real::handle(file), offset_low, offset_high, bytes_low, bytes_high);
}

BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return ::UnlockFile(real::handle(file), offset_low, offset_high, bytes_low, bytes_high);
}

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
DWORD GetTickCount() { return ::GetTickCount(); }
DWORD run_wait_milliseconds(DWORD usual) { return usual; }

int MessageBoxA(void* owner, LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) { return ::CharUpperBuffA(text, length); }

void PrepareHomeQuery(void* block) { ::PrepareHomeQuery(block); }
void GetHomeDirectory(void* block, char* buffer, int length) {
  ::GetHomeDirectory(block, buffer, length);
}

}  // namespace win
