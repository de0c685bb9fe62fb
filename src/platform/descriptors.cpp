// The C runtime's low-level descriptors, and the copies, reads and writes at
// an offset between them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/copy.h"
#include "platform/faults.h"
#include "platform/layer.h"
#include "platform/stop.h"

namespace win {

namespace {

using namespace layer;

struct Descriptor {
  bool text = false;
  bool append = false;
  DWORD access = 0;
  int pending = -1;  // a byte read ahead after a CR (text mode)
  long share_id = 0;
  std::int64_t dirty = 0;  // bytes written since the last write-behind
};

// Write-behind, as the Windows cache manager does it: once a descriptor has
// written this much, the host starts writing its file to the disk without
// waiting for it, so a large file is not left to be written all at once
// when it is closed, renamed or flushed.
constexpr std::int64_t write_behind_bytes = std::int64_t{32} << 20;

// The size of a page of the host's file cache.
std::int64_t host_page_bytes() {
  static const std::int64_t bytes = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? std::int64_t{n} : std::int64_t{4096};
  }();
  return bytes;
}

void wrote(int fd, Descriptor& d, std::int64_t bytes) {
  d.dirty += bytes;
  if (d.dirty < write_behind_bytes) return;
  d.dirty = 0;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::map<int, Descriptor>& descriptors() {
  static std::map<int, Descriptor> d;
  return d;
}

// The table changes under this lock: a thread's transfers look their
// descriptors up while another thread opens and closes others. A
// descriptor's own entry stays where it is until it is closed.
std::mutex& descriptors_lock() {
  static std::mutex m;
  return m;
}

// The open descriptor `fd`, or nothing with the last error 6 (and errno).
Descriptor* descriptor(int fd) {
  const std::lock_guard<std::mutex> held(descriptors_lock());
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return crt_fail(ERROR_INVALID_HANDLE), nullptr;
  return &it->second;
}

int fd_fail(DWORD code) {
  crt_fail(code);
  return -1;
}

// A descriptor used against its open mode: the system refuses the transfer
// (access denied) and the runtime reports a bad descriptor, as on Windows.
int fd_wrong_mode() {
  set_error(ERROR_ACCESS_DENIED);
  errno = EBADF;
  return -1;
}

}  // namespace

int _open(const char* name, int flags, int permission) {
  int how = flags & 3;
  if (how == 3) return fd_fail(ERROR_INVALID_PARAMETER);
  bool create = (flags & _O_CREAT) != 0;
  if (create && faults::before_create(name)) entries_changed_outside();
  // A file that must exist is opened first and judged by the status of the
  // open file: one status call fewer than judging the name.
  auto r = resolve(name, create);
  if (!r) {
    set_errno_for(GetLastError());
    return -1;
  }
  if (!r->exists && !create) return fd_fail(ERROR_FILE_NOT_FOUND);
  if (r->exists && create && (flags & _O_EXCL)) return fd_fail(ERROR_FILE_EXISTS);
  if (create && r->exists && S_ISDIR(r->st.st_mode)) return fd_fail(ERROR_ACCESS_DENIED);
  bool writes = how != _O_RDONLY || (flags & _O_TRUNC);
  if (create && r->exists && read_only(r->st) && writes) return fd_fail(ERROR_ACCESS_DENIED);

  int oflags = O_CLOEXEC | (how == _O_RDONLY ? O_RDONLY : how == _O_WRONLY ? O_WRONLY : O_RDWR);
  if (flags & _O_APPEND) oflags |= O_APPEND;
  if (!r->exists && create) oflags |= O_CREAT | O_EXCL;
  // An exclusive create makes a new file or nothing: a link that took the
  // name since it was looked at is never followed.
  if (create && (flags & _O_EXCL)) oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  // The permission counts only for a new file: without _S_IWRITE it is read-only.
  mode_t mode = (permission & _S_IWRITE) ? 0666 : 0444;
  struct stat st {};
  int fd = open_without_waiting(r->host.c_str(), oflags, mode, &st);
  if (fd < 0) {
    crt_fail_errno();
    return -1;
  }
  if (oflags & O_CREAT) entry_created(r->host);
  if (!create && (S_ISDIR(st.st_mode) || (read_only(st) && writes))) {
    ::close(fd);
    return fd_fail(ERROR_ACCESS_DENIED);
  }
  DWORD access = how == _O_RDONLY ? ACCESS_READ
                 : how == _O_WRONLY ? ACCESS_WRITE
                                    : (ACCESS_READ | ACCESS_WRITE);
  auto id = share_open(st, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!id) {
    set_errno_for(ERROR_SHARING_VIOLATION);
    ::close(fd);
    return -1;
  }
  if ((flags & _O_TRUNC) && r->exists && ::ftruncate(fd, 0) != 0) {
    crt_fail_errno();
    share_close(*id);
    ::close(fd);
    return -1;
  }
  Descriptor d;
  d.text = (flags & _O_TEXT) != 0;
  d.access = access;
  d.share_id = *id;
  d.append = (flags & _O_APPEND) != 0;
  const std::lock_guard<std::mutex> held(descriptors_lock());
  descriptors()[fd] = d;
  return fd;
}

long _lseek(int fd, long offset, int origin) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return -1;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)
    return fd_fail(ERROR_INVALID_PARAMETER);
  // A byte read ahead is given back before moving.
  if (d->pending >= 0) {
    ::lseek(fd, -1, SEEK_CUR);
    d->pending = -1;
  }
  off_t r = ::lseek(fd, offset, origin);
  if (r < 0) {
    crt_fail_errno();
    return -1;
  }
  if (r > 0x7FFFFFFFl) return fd_fail(ERROR_INVALID_PARAMETER);
  return static_cast<long>(r);
}

int _read(int fd, void* buffer, unsigned int count) {
  Descriptor* known = descriptor(fd);
  if (known == nullptr || stop_asked()) return -1;
  if (buffer == nullptr) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(known->access & ACCESS_READ)) return fd_wrong_mode();
  auto* p = static_cast<char*>(buffer);
  Descriptor& d = *known;
  if (!d.text) {
    ssize_t n;
    do n = faults::read(fd, p, count); while (n < 0 && errno == EINTR);
    if (n < 0) {
      crt_fail_errno();
      return -1;
    }
    return static_cast<int>(n);
  }
  unsigned int got = 0;
  while (got < count) {
    int c;
    if (d.pending >= 0) {
      c = d.pending;
      d.pending = -1;
    } else {
      unsigned char b;
      ssize_t n = faults::read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (got > 0) break;
        crt_fail_errno();
        return -1;
      }
      if (n == 0) break;
      c = b;
    }
    if (c == '\r') {
      unsigned char b;
      ssize_t n = faults::read(fd, &b, 1);
      if (n == 1 && b == '\n') c = '\n';
      else if (n == 1) d.pending = b;
    }
    p[got++] = static_cast<char>(c);
  }
  return static_cast<int>(got);
}

int _write(int fd, const void* buffer, unsigned int count) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr || stop_asked()) return -1;
  if (buffer == nullptr) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(d->access & ACCESS_WRITE)) return fd_wrong_mode();
  const auto* p = static_cast<const char*>(buffer);
  std::string translated;
  if (d->text) {
    for (unsigned int i = 0; i < count; ++i) {
      if (p[i] == '\n') translated += '\r';
      translated += p[i];
    }
  } else {
    translated.assign(p, count);
  }
  std::size_t done = 0;
  while (done < translated.size()) {
    ssize_t n = faults::write(fd, translated.data() + done, translated.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      crt_fail_errno();
      if (done == 0) return -1;
      break;  // a short write: the caller sees fewer bytes than it asked for
    }
    done += static_cast<std::size_t>(n);
  }
  wrote(fd, *d, static_cast<std::int64_t>(done));
  if (!d->text) return static_cast<int>(done);
  // Count the caller's bytes that reached the file.
  unsigned int source = 0;
  std::size_t out = 0;
  while (source < count && out < done) {
    std::size_t need = p[source] == '\n' ? 2 : 1;
    if (out + need > done) break;
    out += need;
    ++source;
  }
  return static_cast<int>(source);
}

namespace {

// The binary descriptor `fd` when it may be read (ACCESS_READ) or written
// (ACCESS_WRITE, not appending) at byte `offset`; else nothing, with the last
// error (and errno) set: 6 for no such descriptor, 87 for a text or appending
// one or a negative offset, 5 for the wrong access.
Descriptor* positioned(int fd, DWORD access, std::int64_t offset) {
  Descriptor* known = descriptor(fd);
  if (known == nullptr) return nullptr;
  Descriptor& d = *known;
  if (d.text || offset < 0 || (access == ACCESS_WRITE && d.append)) return crt_fail(ERROR_INVALID_PARAMETER), nullptr;
  if (!(d.access & access)) return crt_fail(ERROR_ACCESS_DENIED), nullptr;
  return &d;
}

// Writes `length` bytes at byte `offset` of `fd`; answers how many reached the
// file, fewer only with errno set (ENOSPC for a write that took nothing).
std::size_t put_at(int fd, const char* bytes, std::size_t length, off_t offset) {
  std::size_t put = 0;
  while (put < length) {
    ssize_t n = faults::pwrite(fd, bytes + put, length - put, offset + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  return put;
}

}  // namespace

std::int64_t copy_range(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                        std::int64_t length, copy_fault* fault) {
  *fault = copy_fault::none;
  if (length < 0) {
    *fault = copy_fault::reading;
    crt_fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Descriptor* target = nullptr;
  if (!positioned(from, ACCESS_READ, from_offset)) *fault = copy_fault::reading;
  else if (!(target = positioned(to, ACCESS_WRITE, to_offset))) *fault = copy_fault::writing;
  if (*fault != copy_fault::none) return 0;
  off_t in = static_cast<off_t>(from_offset);
  off_t out = static_cast<off_t>(to_offset);
  std::int64_t done = 0;
  // The kernel's copy where the two offsets lie alike within a page. Between
  // offsets a part of a page apart (the tail of an image moved by a sector)
  // it splits every page of the source over two of the target; reads and
  // writes through a buffer that stays in the processor's cache are faster
  // there, and so is the writeback of what they wrote. When the kernel cannot
  // copy between these files, or fails, the reads and writes take over and
  // tell which side failed.
  bool kernel = (from_offset - to_offset) % host_page_bytes() == 0;
  // A buffer that starts on a page: the kernel copies whole pages into and
  // out of it much faster than into one that starts a few bytes in.
  std::unique_ptr<char[]> storage;
  char* buffer = nullptr;
  const auto buffer_bytes = static_cast<std::size_t>(std::min<std::int64_t>(length, std::int64_t{1} << 20));
  while (done < length) {
    if (stop_asked()) {
      *fault = copy_fault::writing;
      return done;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, write_behind_bytes));
    if (kernel) {
      ssize_t n = faults::copy_file_range(from, &in, to, &out, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        kernel = false;
        continue;
      }
      if (n == 0) break;  // the source ends here
      done += n;
      wrote(to, *target, n);
      continue;
    }
    if (buffer == nullptr) {
      const auto page = static_cast<std::size_t>(host_page_bytes());
      storage.reset(new char[buffer_bytes + page]);
      buffer = storage.get() + (page - reinterpret_cast<std::uintptr_t>(storage.get()) % page) % page;
    }
    ssize_t n = faults::pread(from, buffer, std::min(want, buffer_bytes), in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *fault = copy_fault::reading;
      crt_fail_errno();
      return done;
    }
    if (n == 0) break;
    const std::size_t put = put_at(to, buffer, static_cast<std::size_t>(n), out);
    if (put < static_cast<std::size_t>(n)) {
      *fault = copy_fault::writing;
      crt_fail_errno();
      return done + static_cast<std::int64_t>(put);
    }
    in += n;
    out += n;
    done += n;
    wrote(to, *target, n);
  }
  return done;
}

bool write_range(int to, std::int64_t offset, const void* bytes, std::size_t length) {
  Descriptor* target = positioned(to, ACCESS_WRITE, offset);
  if (target == nullptr || stop_asked()) return false;
  if (put_at(to, static_cast<const char*>(bytes), length, static_cast<off_t>(offset)) < length) {
    crt_fail_errno();
    return false;
  }
  wrote(to, *target, static_cast<std::int64_t>(length));
  return true;
}

std::int64_t read_range(int from, std::int64_t offset, void* bytes, std::size_t length) {
  if (positioned(from, ACCESS_READ, offset) == nullptr || stop_asked()) return -1;
  auto* p = static_cast<char*>(bytes);
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = faults::pread(from, p + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      crt_fail_errno();
      return -1;
    }
    if (n == 0) break;  // the file ends here
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

int _chsize(int fd, long size) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return -1;
  if (size < 0) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(d->access & ACCESS_WRITE)) return fd_fail(ERROR_ACCESS_DENIED);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

int _close(int fd) {
  Descriptor* d = descriptor(fd);
  if (d == nullptr) return -1;
  share_close(d->share_id);
  {
    const std::lock_guard<std::mutex> held(descriptors_lock());
    descriptors().erase(fd);
  }
  if (::close(fd) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

int _commit(int fd) {
  if (descriptor(fd) == nullptr) return -1;
  if (faults::fsync(fd) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

}  // namespace win
