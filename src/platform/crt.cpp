// The C runtime's streams, descriptors, file status and clock, with Windows
// text mode: CR LF on disk, LF in the program.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/copy.h"
#include "platform/faults.h"
#include "platform/layer.h"

// The runtime's stat_t has a member st_mtime; the host's macro of that name goes.
#undef st_mtime

namespace win {

struct FILE {
  ::FILE* host = nullptr;
  bool text = false;
  long share_id = 0;
  bool read_fault = false;  // a read failed under the stream's own buffer
};

namespace {

using namespace layer;

// Fails a C runtime call: the last error and errno as the Windows runtime sets them.
void crt_fail(DWORD code) {
  set_error(code);
  set_errno_for(code);
}

void crt_fail_errno() {
  int e = errno;
  set_error(error_from_errno(e));
  errno = e;
}

// Reads one character, turning CR LF into LF; a CR without LF stays. The
// character after a CR is peeked through the host stream, so a CR LF split
// across buffer fills is still seen as one line end.
int get_char(FILE* s) {
  if (!faults::stream_readable(s->host, 1)) {
    s->read_fault = true;
    set_error(ERROR_READ_FAULT);
    return EOF;
  }
  int c = std::getc(s->host);
  if (c != '\r' || !s->text) return c;
  int next = std::getc(s->host);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, s->host);
  return '\r';
}

// Writes bytes, turning each LF into CR LF in text mode. Answers the count of
// the caller's bytes that were written whole.
std::size_t put_bytes(::FILE* host, bool text, const char* p, std::size_t n) {
  if (!text) return faults::fwrite(p, n, host);
  std::size_t done = 0;
  while (done < n) {
    const void* lf = std::memchr(p + done, '\n', n - done);
    std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (p + done)) : n - done;
    if (run > 0) {
      std::size_t w = faults::fwrite(p + done, run, host);
      done += w;
      if (w < run) return done;
    }
    if (lf == nullptr) break;
    if (faults::fwrite("\r\n", 2, host) < 2) return done;
    ++done;
  }
  return done;
}

}  // namespace

FILE* fopen(const char* name, const char* mode) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool plus = false, binary = false;
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+') plus = true;
    else if (*m == 'b') binary = true;
    else if (*m == 't') binary = false;
    else {
      crt_fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  auto r = resolve(name);
  if (!r) {
    set_errno_for(GetLastError());
    return nullptr;
  }
  char kind = mode[0];
  if (!r->exists && kind == 'r') {
    crt_fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (r->exists && (S_ISDIR(r->st.st_mode) ||
                    (read_only(r->st) && (kind != 'r' || plus)))) {
    crt_fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int flags = O_CLOEXEC;
  DWORD access = 0;
  if (kind == 'r') {
    flags |= plus ? O_RDWR : O_RDONLY;
    access = plus ? (ACCESS_READ | ACCESS_WRITE) : ACCESS_READ;
  } else {
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | (kind == 'a' ? O_APPEND : 0);
    access = plus ? (ACCESS_READ | ACCESS_WRITE) : ACCESS_WRITE;
  }
  int fd = ::open(r->host.c_str(), flags, 0666);
  if (fd < 0) {
    crt_fail_errno();
    return nullptr;
  }
  if (!r->exists && (flags & O_CREAT)) entry_created(r->host);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    crt_fail_errno();
    ::close(fd);
    return nullptr;
  }
  // The runtime opens files sharing reading and writing.
  auto id = share_open(st, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!id) {
    set_errno_for(ERROR_SHARING_VIOLATION);
    ::close(fd);
    return nullptr;
  }
  if (kind == 'w' && ::ftruncate(fd, 0) != 0) {
    crt_fail_errno();
    share_close(*id);
    ::close(fd);
    return nullptr;
  }
  std::string host_mode(1, kind);
  if (plus) host_mode += '+';
  ::FILE* host = ::fdopen(fd, host_mode.c_str());
  if (host == nullptr) {
    crt_fail_errno();
    share_close(*id);
    ::close(fd);
    return nullptr;
  }
  auto* s = new FILE;
  s->host = host;
  s->text = !binary;
  s->share_id = *id;
  return s;
}

int fclose(FILE* stream) {
  if (stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return EOF;
  }
  int r = std::fclose(stream->host);
  if (r != 0) crt_fail_errno();
  share_close(stream->share_id);
  delete stream;
  return r == 0 ? 0 : EOF;
}

char* fgets(char* buffer, int size, FILE* stream) {
  if (buffer == nullptr || stream == nullptr || size <= 0) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int n = 0;
  while (n < size - 1) {
    int c = get_char(stream);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (size > 1 && (n == 0 || ferror(stream))) return nullptr;
  return buffer;
}

int fputs(const char* text, FILE* stream) {
  if (text == nullptr || stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return EOF;
  }
  std::size_t n = std::strlen(text);
  if (put_bytes(stream->host, stream->text, text, n) < n) {
    crt_fail_errno();
    return EOF;
  }
  return 0;
}

int fputc(int c, FILE* stream) {
  if (stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return EOF;
  }
  char ch = static_cast<char>(c);
  if (put_bytes(stream->host, stream->text, &ch, 1) < 1) {
    crt_fail_errno();
    return EOF;
  }
  return static_cast<unsigned char>(ch);
}

namespace {
int format_to(::FILE* host, bool text, const char* format, std::va_list args) {
  // Most texts fit a line's buffer and are formatted once; a longer one is
  // formatted again into a buffer of its size.
  char line[1024];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string longer;
  const char* out = line;
  if (static_cast<std::size_t>(n) >= sizeof line) {
    longer.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, args);
    out = longer.data();
  }
  if (put_bytes(host, text, out, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
    crt_fail_errno();
    return -1;
  }
  return n;
}
}  // namespace

int vfprintf(FILE* stream, const char* format, std::va_list args) {
  if (stream == nullptr || format == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return format_to(stream->host, stream->text, format, args);
}

int fprintf(FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int n = vfprintf(stream, format, args);
  va_end(args);
  return n;
}

FILE* standard_error() {
  static FILE stream{::stderr, true, 0};
  return &stream;
}

int vprintf(const char* format, std::va_list args) {
  if (format == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return format_to(stdout, true, format, args);
}

int printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  if (stream == nullptr || buffer == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  if (!stream->text) {
    if (!faults::stream_readable(stream->host, size * count)) {
      stream->read_fault = true;
      crt_fail(ERROR_READ_FAULT);
      return 0;
    }
    return std::fread(buffer, size, count, stream->host);
  }
  auto* p = static_cast<char*>(buffer);
  std::size_t want = size * count, got = 0;
  while (got < want) {
    int c = get_char(stream);
    if (c == EOF) break;
    p[got++] = static_cast<char>(c);
  }
  return got / size;
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  if (stream == nullptr || buffer == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  std::size_t done = put_bytes(stream->host, stream->text, static_cast<const char*>(buffer),
                               size * count);
  if (done < size * count) crt_fail_errno();
  return done / size;
}

int fseek(FILE* stream, long offset, int origin) {
  if (stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (std::fseek(stream->host, offset, origin) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

long ftell(FILE* stream) {
  if (stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  long r = std::ftell(stream->host);
  if (r < 0) crt_fail_errno();
  return r;
}

int feof(FILE* stream) { return stream != nullptr && std::feof(stream->host) ? 1 : 0; }
int ferror(FILE* stream) {
  return stream != nullptr && (std::ferror(stream->host) || stream->read_fault) ? 1 : 0;
}

int fflush(FILE* stream) {
  int r = std::fflush(stream == nullptr ? nullptr : stream->host);
  if (r != 0) {
    crt_fail_errno();
    return EOF;
  }
  return 0;
}

int _stat(const char* name, stat_t* status) {
  auto r = resolve(name);
  if (!r) {
    set_errno_for(GetLastError());
    return -1;
  }
  if (!r->exists) {
    crt_fail(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  if (status != nullptr) {
    status->st_size = static_cast<std::int64_t>(r->st.st_size);
    if (r->kind != Kind::file && S_ISBLK(r->st.st_mode)) {
      int fd = ::open(r->host.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        status->st_size = size_of(fd);
        ::close(fd);
      }
    }
    // A raw volume or disk is a file of the description; among the host's
    // own entries only regular files are files, pipes and sockets are pipes
    // and devices are devices, as the Windows runtime tells them apart.
    std::uint16_t mode = _S_IFREG;
    if (S_ISDIR(r->st.st_mode))
      mode = _S_IFDIR;
    else if (r->kind == Kind::file && (S_ISFIFO(r->st.st_mode) || S_ISSOCK(r->st.st_mode)))
      mode = _S_IFIFO;
    else if (r->kind == Kind::file && !S_ISREG(r->st.st_mode))
      mode = _S_IFCHR;
    mode |= _S_IREAD;
    if (!read_only(r->st)) mode |= _S_IWRITE;
    status->st_mode = mode;
    status->st_mtime = static_cast<std::int64_t>(r->st.st_mtim.tv_sec);
  }
  return 0;
}

// ---- Low-level descriptors ----------------------------------------------------

namespace {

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
  // The permission counts only for a new file: without _S_IWRITE it is read-only.
  mode_t mode = (permission & _S_IWRITE) ? 0666 : 0444;
  int fd = ::open(r->host.c_str(), oflags, mode);
  if (fd < 0) {
    crt_fail_errno();
    return -1;
  }
  if (oflags & O_CREAT) entry_created(r->host);
  struct stat st {};
  ::fstat(fd, &st);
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
  descriptors()[fd] = d;
  return fd;
}

long _lseek(int fd, long offset, int origin) {
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)
    return fd_fail(ERROR_INVALID_PARAMETER);
  // A byte read ahead is given back before moving.
  if (it->second.pending >= 0) {
    ::lseek(fd, -1, SEEK_CUR);
    it->second.pending = -1;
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
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(it->second.access & ACCESS_READ)) return fd_wrong_mode();
  auto* p = static_cast<char*>(buffer);
  Descriptor& d = it->second;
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
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(it->second.access & ACCESS_WRITE)) return fd_wrong_mode();
  const auto* p = static_cast<const char*>(buffer);
  std::string translated;
  if (it->second.text) {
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
  wrote(fd, it->second, static_cast<std::int64_t>(done));
  if (!it->second.text) return static_cast<int>(done);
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
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return crt_fail(ERROR_INVALID_HANDLE), nullptr;
  Descriptor& d = it->second;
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
  if (target == nullptr) return false;
  if (put_at(to, static_cast<const char*>(bytes), length, static_cast<off_t>(offset)) < length) {
    crt_fail_errno();
    return false;
  }
  wrote(to, *target, static_cast<std::int64_t>(length));
  return true;
}

std::int64_t read_range(int from, std::int64_t offset, void* bytes, std::size_t length) {
  if (positioned(from, ACCESS_READ, offset) == nullptr) return -1;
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
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  if (size < 0) return fd_fail(ERROR_INVALID_PARAMETER);
  if (!(it->second.access & ACCESS_WRITE)) return fd_fail(ERROR_ACCESS_DENIED);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

int _close(int fd) {
  auto& ds = descriptors();
  auto it = ds.find(fd);
  if (it == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  share_close(it->second.share_id);
  ds.erase(it);
  if (::close(fd) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

int _commit(int fd) {
  auto& ds = descriptors();
  if (ds.find(fd) == ds.end()) return fd_fail(ERROR_INVALID_HANDLE);
  if (::fsync(fd) != 0) {
    crt_fail_errno();
    return -1;
  }
  return 0;
}

// ---- The clock -----------------------------------------------------------------

std::time_t time_now() {
  // A build with SOURCE_DATE_EPOCH is reproducible: that moment is "now".
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    bool digits = *epoch != '\0';
    for (const char* c = epoch; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (digits && errno == 0 && end != nullptr && *end == '\0')
      return static_cast<std::time_t>(v);
  }
  return std::time(nullptr);
}

std::tm local_time(std::time_t moment) {
  std::tm out{};
  ::localtime_r(&moment, &out);
  return out;
}

}  // namespace win
