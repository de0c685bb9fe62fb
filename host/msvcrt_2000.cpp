// Windows 2000's msvcrt.dll has the file status calls with 64-bit sizes and
// 32-bit times (_fstati64, _wstati64), but not those with 64-bit times
// (_fstat64, _wstat64, from Windows XP), which the C++ runtime's file system
// library imports. The 32-bit program answers those two itself from the
// older ones, so that it runs on Windows 2000 too. The C++ runtime reaches
// them through their import slots, __imp___fstat64 and __imp___wstat64:
// defined here, they take the place of the import library's.
#include <sys/stat.h>
#include <wchar.h>

namespace {

void widen(const struct _stat32i64& from, struct _stat64* to) {
  to->st_dev = from.st_dev;
  to->st_ino = from.st_ino;
  to->st_mode = from.st_mode;
  to->st_nlink = from.st_nlink;
  to->st_uid = from.st_uid;
  to->st_gid = from.st_gid;
  to->st_rdev = from.st_rdev;
  to->st_size = from.st_size;
  to->st_atime = from.st_atime;
  to->st_mtime = from.st_mtime;
  to->st_ctime = from.st_ctime;
}

int __cdecl fstat64_of_2000(int fd, struct _stat64* status) {
  struct _stat32i64 older {};
  if (_fstat32i64(fd, &older) != 0) return -1;
  widen(older, status);
  return 0;
}

int __cdecl wstat64_of_2000(const wchar_t* name, struct _stat64* status) {
  struct _stat32i64 older {};
  if (_wstat32i64(name, &older) != 0) return -1;
  widen(older, status);
  return 0;
}

}  // namespace

extern "C" {
// The import slots by their C names (the compiler adds the leading underscore).
int(__cdecl* _imp___fstat64)(int, struct _stat64*) = fstat64_of_2000;
int(__cdecl* _imp___wstat64)(const wchar_t*, struct _stat64*) = wstat64_of_2000;
}
