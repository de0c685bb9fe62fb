// The C runtime's streams, descriptors and file status, and the clock. The
// runtime's own text mode is Windows text mode, so streams pass straight
// through; the clock and the file status use the system's calls, which every
// Windows NT has, rather than the runtime's 64-bit time functions.
// The layer's names first: the runtime's headers make some of them macros.
#include "platform/stop.h"
#include "platform/windows/real.h"
#include "platform/windows/spelling.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

::FILE* real_stream(win::FILE* stream) { return reinterpret_cast<::FILE*>(stream); }

// Writes text to standard output or standard error on a character device (a
// console, or NUL), which the runtime gives no buffer and writes a character
// at a time, in one system call, each LF turned into CR LF as their text mode
// does.
bool write_unbuffered_text(::FILE* stream, const char* text, std::size_t length) {
  std::fflush(stream);
  std::string bytes;
  bytes.reserve(length + length / 8 + 2);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') bytes += '\r';
    bytes += text[i];
  }
  const ::HANDLE handle = win::real::handle_of_descriptor(::_fileno(stream));
  ::DWORD written = 0;
  return ::WriteFile(handle, bytes.data(), static_cast<::DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Formats the whole text first and writes it in one piece: mingw's printf
// writes a character at a time.
int formatted_write(::FILE* stream, const char* format, std::va_list args) {
  char small[1024];
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  std::unique_ptr<char[]> large;
  const char* text = small;
  if (static_cast<std::size_t>(n) >= sizeof small) {
    large.reset(new (std::nothrow) char[static_cast<std::size_t>(n) + 1]);
    if (!large) {
      va_end(again);
      errno = ENOMEM;
      return -1;
    }
    std::vsnprintf(large.get(), static_cast<std::size_t>(n) + 1, format, again);
    text = large.get();
  }
  va_end(again);
  if ((stream == stdout || stream == stderr) && ((stream->_flag & _IONBF) != 0 || ::_isatty(::_fileno(stream))))
    return write_unbuffered_text(stream, text, static_cast<std::size_t>(n)) ? n : -1;
  return std::fwrite(text, 1, static_cast<std::size_t>(n), stream) == static_cast<std::size_t>(n) ? n : -1;
}

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr long long epoch_difference = 11644473600LL;
constexpr long long ticks_per_second = 10000000LL;

long long seconds_of(const FILETIME& t) {
  const long long ticks =
      static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return ticks / ticks_per_second - epoch_difference;
}

}  // namespace

namespace win {

::HANDLE real::handle_of_descriptor(int fd) {
  return reinterpret_cast<::HANDLE>(::_get_osfhandle(fd));
}

// "x" after "w" makes a new file or nothing: the runtime's fopen does not
// know it, so the file is made with _open's _O_EXCL (a new file, never what
// stands at the name) and the stream opened on its descriptor.
FILE* fopen(const char* name, const char* mode) {
  const std::string_view m(mode);
  if (m.empty() || m[0] != 'w' || m.find('x') == std::string_view::npos)
    return reinterpret_cast<FILE*>(std::fopen(real::disk_spelling(name, !m.empty() && m[0] == 'r').c_str(), mode));
  std::string rest;
  for (const char c : m)
    if (c != 'x') rest += c;
  const bool update = rest.find('+') != std::string::npos;
  const bool binary = rest.find('b') != std::string::npos;
  const int fd = ::_open(name, (update ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_EXCL | (binary ? _O_BINARY : _O_TEXT),
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  ::FILE* stream = ::_fdopen(fd, rest.c_str());
  if (stream == nullptr) ::_close(fd);
  return reinterpret_cast<FILE*>(stream);
}
int fclose(FILE* stream) { return std::fclose(real_stream(stream)); }
char* fgets(char* buffer, int size, FILE* stream) {
  return std::fgets(buffer, size, real_stream(stream));
}
int fputs(const char* text, FILE* stream) { return std::fputs(text, real_stream(stream)); }
int fputc(int c, FILE* stream) { return std::fputc(c, real_stream(stream)); }
int fprintf(FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = formatted_write(real_stream(stream), format, args);
  va_end(args);
  return n;
}
int vfprintf(FILE* stream, const char* format, std::va_list args) {
  return formatted_write(real_stream(stream), format, args);
}
std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  return std::fread(buffer, size, count, real_stream(stream));
}
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  return std::fwrite(buffer, size, count, real_stream(stream));
}
int fseek(FILE* stream, long offset, int origin) {
  return std::fseek(real_stream(stream), offset, origin);
}
long ftell(FILE* stream) { return std::ftell(real_stream(stream)); }
int feof(FILE* stream) { return std::feof(real_stream(stream)); }
int ferror(FILE* stream) { return std::ferror(real_stream(stream)); }
int fflush(FILE* stream) { return std::fflush(stream != nullptr ? real_stream(stream) : nullptr); }

FILE* standard_error() { return reinterpret_cast<FILE*>(stderr); }

int printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = formatted_write(stdout, format, args);
  va_end(args);
  return n;
}
int vprintf(const char* format, std::va_list args) { return formatted_write(stdout, format, args); }

// The status from the directory entry: its kind, size, write permission and
// time of last change, as the runtime's _stat reports them.
int _stat(const char* name, stat_t* status) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(real::disk_spelling(name, true).c_str(), GetFileExInfoStandard, &data)) {
    errno = ::GetLastError() == ERROR_PATH_NOT_FOUND || ::GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status->st_size = directory ? 0
                              : static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                                          data.nFileSizeLow);
  status->st_mode = static_cast<std::uint16_t>((directory ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                               (read_only ? 0 : _S_IWRITE));
#pragma push_macro("st_mtime")
#undef st_mtime
  status->st_mtime = seconds_of(data.ftLastWriteTime);
#pragma pop_macro("st_mtime")
  return 0;
}

int _open(const char* name, int flags, int permission) {
  return ::_open(real::disk_spelling(name, (flags & _O_CREAT) == 0).c_str(), flags, permission);
}
long _lseek(int fd, long offset, int origin) { return ::_lseek(fd, offset, origin); }
int _read(int fd, void* buffer, unsigned int count) { return stop_asked() ? -1 : ::_read(fd, buffer, count); }
int _write(int fd, const void* buffer, unsigned int count) {
  return stop_asked() ? -1 : ::_write(fd, buffer, count);
}
int _close(int fd) { return ::_close(fd); }
int _chsize(int fd, long size) { return ::_chsize(fd, size); }
int _commit(int fd) { return ::_commit(fd); }

std::time_t time_now() {
  // A build with SOURCE_DATE_EPOCH is reproducible: that moment is "now".
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(epoch, &end, 10);
    bool digits = *epoch != '\0';
    for (const char* c = epoch; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (digits && errno == 0 && end != nullptr && *end == '\0') return static_cast<std::time_t>(v);
  }
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<std::time_t>(seconds_of(now));
}

// The system's own conversion to its local time zone.
std::tm local_time(std::time_t moment) {
  const unsigned long long ticks =
      (static_cast<unsigned long long>(moment) + epoch_difference) * ticks_per_second;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local{};
  SYSTEMTIME t{};
  std::tm out{};
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &t)) return out;
  out.tm_year = t.wYear - 1900;
  out.tm_mon = t.wMonth - 1;
  out.tm_mday = t.wDay;
  out.tm_hour = t.wHour;
  out.tm_min = t.wMinute;
  out.tm_sec = t.wSecond;
  out.tm_wday = t.wDayOfWeek;
  return out;
}

}  // namespace win
