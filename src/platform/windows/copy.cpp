// Positioned reads, writes and copies on the real handles behind C runtime
// descriptors, in large blocks. The descriptor's file pointer is put back
// where it was, as the layer's contract says.
#include <cerrno>
#include <memory>

#include "platform/copy.h"
#include "platform/stop.h"
#include "platform/windows/real.h"

namespace {

// What one read or write of a copy moves at most.
constexpr DWORD block_size = 1 << 20;

// Sets errno beside the last error, as the runtime does for a failed call.
void set_errno_from_last_error() {
  const DWORD code = ::GetLastError();
  errno = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC
          : code == ERROR_INVALID_HANDLE                           ? EBADF
          : code == ERROR_ACCESS_DENIED                            ? EACCES
                                                                   : EIO;
}

// Moves a handle's file pointer; answers false with the last error set.
bool seek(::HANDLE h, std::int64_t to) {
  LONG high = static_cast<LONG>(to >> 32);
  const DWORD low = ::SetFilePointer(h, static_cast<LONG>(to & 0xFFFFFFFF), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR);
}

std::int64_t position(::HANDLE h) {
  LONG high = 0;
  const DWORD low = ::SetFilePointer(h, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return -1;
  return (static_cast<std::int64_t>(high) << 32) | low;
}

// The handle of a descriptor with its file pointer saved; the pointer goes
// back when this ends.
class positioned {
 public:
  explicit positioned(int fd) : handle_(win::real::handle_of_descriptor(fd)) {
    if (handle_ == INVALID_HANDLE_VALUE) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      errno = EBADF;
      return;
    }
    saved_ = position(handle_);
  }
  ~positioned() {
    if (ok()) {
      const DWORD code = ::GetLastError();
      seek(handle_, saved_);
      ::SetLastError(code);
    }
  }
  positioned(const positioned&) = delete;
  positioned& operator=(const positioned&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && saved_ >= 0; }
  ::HANDLE get() const { return handle_; }

 private:
  ::HANDLE handle_;
  std::int64_t saved_ = -1;
};

// Reads up to `length` bytes at the handle's pointer: the bytes read, fewer
// only at the end of the file, or -1.
std::int64_t read_all(::HANDLE h, char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, block_size));
    DWORD got = 0;
    if (!::ReadFile(h, bytes + done, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      set_errno_from_last_error();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool write_all(::HANDLE h, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, block_size));
    DWORD put = 0;
    if (!::WriteFile(h, bytes + done, want, &put, nullptr)) {
      set_errno_from_last_error();
      return false;
    }
    if (put == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      errno = ENOSPC;
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace

namespace win {

std::int64_t read_range(int from, std::int64_t offset, void* bytes, std::size_t length) {
  const positioned file(from);
  if (!file.ok() || stop_asked()) return -1;
  if (!seek(file.get(), offset)) {
    set_errno_from_last_error();
    return -1;
  }
  return read_all(file.get(), static_cast<char*>(bytes), length);
}

bool write_range(int to, std::int64_t offset, const void* bytes, std::size_t length) {
  const positioned file(to);
  if (!file.ok() || stop_asked()) return false;
  if (!seek(file.get(), offset)) {
    set_errno_from_last_error();
    return false;
  }
  return write_all(file.get(), static_cast<const char*>(bytes), length);
}

std::int64_t copy_range(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                        std::int64_t length, copy_fault* fault) {
  *fault = copy_fault::none;
  const positioned source(from);
  if (!source.ok()) {
    *fault = copy_fault::reading;
    return 0;
  }
  const positioned target(to);
  if (!target.ok()) {
    *fault = copy_fault::writing;
    return 0;
  }
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_size]);
  if (!buffer) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    errno = ENOMEM;
    *fault = copy_fault::reading;
    return 0;
  }
  std::int64_t copied = 0;
  while (copied < length) {
    if (stop_asked()) {
      *fault = copy_fault::writing;
      break;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - copied, block_size));
    if (!seek(source.get(), from_offset + copied)) {
      set_errno_from_last_error();
      *fault = copy_fault::reading;
      break;
    }
    const std::int64_t got = read_all(source.get(), buffer.get(), want);
    if (got < 0) {
      *fault = copy_fault::reading;
      break;
    }
    if (got == 0) break;
    if (!seek(target.get(), to_offset + copied) ||
        !write_all(target.get(), buffer.get(), static_cast<std::size_t>(got))) {
      set_errno_from_last_error();
      *fault = copy_fault::writing;
      break;
    }
    copied += got;
    if (static_cast<std::size_t>(got) < want) break;
  }
  return copied;
}

}  // namespace win
