// The last error, and Win32 error codes to and from the host's errno.
#include <cerrno>

#include "platform/layer.h"

namespace win {
namespace {
// Keeps one last-error code per thread and translates between Win32 codes and the host's errno. A
// failed host call's errno is mapped to a Win32 code and stored for GetLastError, while the C
// runtime variants leave both values set, so a caller may look at either.
thread_local DWORD t_last_error = 0;
}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

namespace layer {

void set_error(DWORD code) { t_last_error = code; }

DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EIO: return ERROR_READ_FAULT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EOPNOTSUPP:
    case ENOSYS:
    case ENOTTY:
    case ENXIO:
    case ENODEV: return ERROR_NOT_SUPPORTED;
    // Values not listed, EINTR among them, end here, so a caller that wants to retry must test
    // errno before translating it.
    default: return ERROR_INVALID_PARAMETER;
  }
}

DWORD set_error_from_errno() {
  DWORD code = error_from_errno(errno);
  set_error(code);
  return code;
}

void set_errno_for(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    case ERROR_INVALID_HANDLE: errno = EBADF; break;
    default: errno = EINVAL; break;
  }
}

// Fails a C runtime call: the last error and errno as the Windows runtime sets them.
void crt_fail(DWORD code) {
  set_error(code);
  set_errno_for(code);
}

void crt_fail_errno() {
  // The host's errno is saved and put back as it was instead of going through set_errno_for, which
  // would lose detail: EISDIR maps to ERROR_ACCESS_DENIED, and that would come back as EACCES.
  int e = errno;
  set_error(error_from_errno(e));
  errno = e;
}

}  // namespace layer
}  // namespace win
