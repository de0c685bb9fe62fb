// The C runtime's streams with Windows text mode: CR LF on disk, LF in the
// program.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/layer.h"

namespace win {

// Serves the runtime's streams from host stdio streams, translating line ends on the way when a
// stream is in text mode. Reading in text mode goes character by character through get_char, and
// writing goes through put_bytes, so both rules live in one place each. Buffering, position and
// the end-of-file state stay with the host stream. fopen registers the open file with share_open,
// and fclose gives that registration back before it frees the object.
struct FILE {
  ::FILE* host = nullptr;
  bool text = false;
  // From share_open, owed to share_close when the stream closes; standard_error has 0 because it
  // never registered.
  long share_id = 0;
  bool read_fault = false;  // a read failed under the stream's own buffer
};

namespace {

using namespace layer;

// Reads one character, turning CR LF into LF; a CR without LF stays. The
// character after a CR is peeked through the host stream, so a CR LF split
// across buffer fills is still seen as one line end.
int get_char(FILE* s) {
  // Asked before the host's getc. A refusal leaves no mark on the host stream, so read_fault
  // carries it to ferror.
  if (!faults::stream_readable(s->host, 1)) {
    s->read_fault = true;
    set_error(ERROR_READ_FAULT);
    return EOF;
  }
  int c = std::getc(s->host);
  if (c != '\r' || !s->text) return c;
  // "\r\r\n" comes out as CR, LF: the first peek finds another CR and pushes it back, and the next
  // call joins that one with the LF. At end of file there is nothing to push back, and the lone CR
  // is still delivered.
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
    // The run is the stretch before the next LF, or all that is left. "ab\ncd" goes out as "ab",
    // CR LF, "cd": six bytes on disk, but the answer is 5.
    std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (p + done)) : n - done;
    if (run > 0) {
      std::size_t w = faults::fwrite(p + done, run, host);
      done += w;
      if (w < run) return done;
    }
    if (lf == nullptr) break;
    // An LF counts as written only when both bytes went out, so callers can compare the answer
    // with their own length.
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
  bool plus = false, binary = false, exclusive = false;
  // The last of "b" and "t" wins, and text is the default. An "x" after "r" or "a" falls through
  // to the refusal.
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+') plus = true;
    else if (*m == 'b') binary = true;
    else if (*m == 'x' && mode[0] == 'w') exclusive = true;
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
  if (exclusive && r->exists) {
    crt_fail(ERROR_FILE_EXISTS);
    return nullptr;
  }
  if (!r->exists && kind == 'r') {
    crt_fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A read-only file can still be opened with plain "r"; "r+", "w" and "a" would write to it.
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
    // O_TRUNC is left out on purpose: the file is emptied only after share_open has agreed, so a
    // sharing violation leaves its contents whole.
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | (kind == 'a' ? O_APPEND : 0);
    access = plus ? (ACCESS_READ | ACCESS_WRITE) : ACCESS_WRITE;
  }
  // "x": a new file or nothing, never one a link names.
  if (exclusive) flags |= O_EXCL | O_NOFOLLOW;
  struct stat st {};
  int fd = open_without_waiting(r->host.c_str(), flags, 0666, &st);
  if (fd < 0) {
    crt_fail_errno();
    return nullptr;
  }
  if (!r->exists && (flags & O_CREAT)) entry_created(r->host);
  // The runtime opens files sharing reading and writing.
  auto id = share_open(st, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!id) {
    set_errno_for(ERROR_SHARING_VIOLATION);
    ::close(fd);
    return nullptr;
  }
  if (kind == 'w' && ::ftruncate(fd, 0) != 0) {
    // errno is taken over first, since the clean-up calls below may change it.
    crt_fail_errno();
    share_close(*id);
    ::close(fd);
    return nullptr;
  }
  // Neither "b" nor "x" is passed on: a POSIX host translates nothing, and exclusive creation was
  // settled by the open. fdopen does not truncate for "w" either.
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
  // Buffered bytes may reach the file only now, so a write error can first show here. The host
  // stream is gone even then, which is why the share and the object are released in both cases.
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
  // One place is kept for the terminator: size 5 takes at most four characters, and size 1 reads
  // nothing and answers an empty string.
  while (n < size - 1) {
    int c = get_char(stream);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // Null means nothing was read before the end, or the stream has an error, even if some
  // characters arrived. read_fault is never cleared, so later calls answer null too.
  if (size > 1 && (n == 0 || ferror(stream))) return nullptr;
  return buffer;
}

int fputs(const char* text, FILE* stream) {
  if (text == nullptr || stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return EOF;
  }
  std::size_t n = std::strlen(text);
  // Success means the host stream accepted the bytes; a failure to store them may appear only at
  // fflush or fclose.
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
  // Converted to unsigned so that byte 0xFF answers 255 and is not mistaken for EOF.
  return static_cast<unsigned char>(ch);
}

namespace {
int format_to(::FILE* host, bool text, const char* format, std::va_list args) {
  // Most texts fit a line's buffer and are formatted once; a longer one is
  // formatted again into a buffer of its size.
  char line[1024];
  std::va_list copy;
  // The first formatting uses up its argument list, so it works on a copy and leaves args for a
  // second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string longer;
  const char* out = line;
  // vsnprintf's count leaves out the terminator: 1023 characters still fit, 1024 need the longer
  // buffer.
  if (static_cast<std::size_t>(n) >= sizeof line) {
    longer.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, args);
    out = longer.data();
  }
  if (put_bytes(host, text, out, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
    crt_fail_errno();
    return -1;
  }
  // Counts the formatted characters, without the CRs added in text mode.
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
  // A static object, not one from new, so it must not be given to fclose, which deletes its
  // argument.
  static FILE stream{::stderr, true, 0};
  return &stream;
}

int vprintf(const char* format, std::va_list args) {
  if (format == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Standard output has no FILE of its own here; the host's stdout is used directly, with text
  // mode fixed.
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
  // Counts characters after translation, so filling the buffer may consume more bytes from the
  // disk than this.
  std::size_t want = size * count, got = 0;
  while (got < want) {
    int c = get_char(stream);
    if (c == EOF) break;
    p[got++] = static_cast<char>(c);
  }
  // Only whole items count: 10 characters with size 4 answer 2, though the last two are in the
  // buffer and already consumed.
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
  // put_bytes counts the caller's bytes, so added CRs do not distort the item count: 9 of 12 bytes
  // with size 4 answer 2.
  return done / size;
}

int fseek(FILE* stream, long offset, int origin) {
  if (stream == nullptr) {
    crt_fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Offsets are bytes on disk, CRs included, in text mode too.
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
  // After the first line of "a\r\nb" is read in text mode, the caller has two characters but the
  // position is 3.
  long r = std::ftell(stream->host);
  if (r < 0) crt_fail_errno();
  return r;
}

// Can already be true when a final CR has just been delivered, because get_char's peek ran into
// the end.
int feof(FILE* stream) { return stream != nullptr && std::feof(stream->host) ? 1 : 0; }
int ferror(FILE* stream) {
  return stream != nullptr && (std::ferror(stream->host) || stream->read_fault) ? 1 : 0;
}

int fflush(FILE* stream) {
  // A null stream makes the host flush all its open output streams.
  int r = std::fflush(stream == nullptr ? nullptr : stream->host);
  if (r != 0) {
    crt_fail_errno();
    return EOF;
  }
  return 0;
}

}  // namespace win
