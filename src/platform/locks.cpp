// Which file a name or a descriptor stands for, byte-range locks, and waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/layer.h"

namespace win {

namespace {

using namespace layer;

FileIdentity identity_of(const struct statx& x) {
  return {static_cast<std::uint64_t>(makedev(x.stx_dev_major, x.stx_dev_minor)), x.stx_ino,
          (x.stx_mask & STATX_BTIME) != 0
              ? static_cast<std::uint64_t>(x.stx_btime.tv_sec) * 1000000000u + x.stx_btime.tv_nsec
              : 0};
}

// Takes (F_WRLCK) or gives back (F_UNLCK) a range of the open file behind
// `file`. The lock is the host's open-file-description lock: like a Windows
// lock it belongs to this open of the file, not to the process, so a second
// open in the same process conflicts with it too, and the host drops it when
// the open goes, with its process if need be.
BOOL range_lock(HANDLE file, short type, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  HandleObject* h = handle_object(file);
  if (h == nullptr) return FALSE;
  if (h->kind != Kind::file) return fail(ERROR_INVALID_PARAMETER);
  const std::uint64_t start = (std::uint64_t{offset_high} << 32) | offset_low;
  const std::uint64_t length = (std::uint64_t{bytes_high} << 32) | bytes_low;
  // A range of no bytes locks nothing on Windows; the host's 0 means "to the end".
  if (length == 0 || start > 0x7FFFFFFFFFFFFFFFull || length > 0x7FFFFFFFFFFFFFFFull - start)
    return fail(ERROR_INVALID_PARAMETER);
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;
  int r;
  do r = ::fcntl(h->fd, F_OFD_SETLK, &range); while (r != 0 && errno == EINTR);
  if (r == 0) return TRUE;
  if (errno == EAGAIN || errno == EACCES) return fail(ERROR_LOCK_VIOLATION);
  return fail(error_from_errno(errno));
}

}  // namespace

BOOL descriptor_identity(int fd, FileIdentity* identity) {
  struct statx x {};
  if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &x) != 0)
    return fail(ERROR_INVALID_HANDLE);
  if (identity != nullptr) *identity = identity_of(x);
  return TRUE;
}

BOOL entry_identity(LPCSTR name, FileIdentity* identity) {
  auto r = resolve(name, false);
  if (!r) return FALSE;
  if (r->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  // The entry itself, not what a link there names.
  struct statx x {};
  if (::statx(AT_FDCWD, r->host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &x) != 0)
    return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : error_from_errno(errno));
  if (!S_ISREG(x.stx_mode)) return fail(ERROR_ACCESS_DENIED);
  if (identity != nullptr) *identity = identity_of(x);
  return TRUE;
}

BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return range_lock(file, F_WRLCK, offset_low, offset_high, bytes_low, bytes_high);
}

BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return range_lock(file, F_UNLCK, offset_low, offset_high, bytes_low, bytes_high);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

void Sleep(DWORD milliseconds) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

DWORD GetTickCount() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

DWORD run_wait_milliseconds(DWORD usual) {
  const Machine& m = machine();
  return m.run_wait_ms ? *m.run_wait_ms : usual;
}

}  // namespace win
