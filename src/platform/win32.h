// The Windows calls the library is written against, served from host files.
//
// Every name here has its Win32 (or Microsoft C runtime) meaning: the same
// arguments, results and last-error codes. The machine description (see
// machine.h) says which host files stand for which drives and devices. A port
// to real Windows replaces this namespace and nothing else.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
// On Windows the runtime's <wchar.h> makes _stat a macro naming one of its
// variants: included here, every unit that sees the layer's _stat sees the
// same name, its definition included.
#include <cwchar>

#include "base/conventions.h"

namespace win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using UINT = unsigned int;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using ULONGLONG = std::uint64_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct HandleObject;  // an open file, volume or physical disk
using HANDLE = HandleObject*;
inline HANDLE const INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPOVERLAPPED = OVERLAPPED*;

// Access, sharing, dispositions, attributes.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;  // reading and writing
// Without GENERIC_WRITE: every write of the handle goes to the end of the file.
inline constexpr DWORD FILE_APPEND_DATA = 0x4;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;  // a new file or nothing: a link at the name is not followed
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// The entry itself is opened: a link (a reparse point) is never followed, and
// the layer opens only a file this way, refusing a link, a folder, a pipe or a
// device with ERROR_ACCESS_DENIED.
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;  // a device control the handle does not serve
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_CRC = 23;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;  // a move across drives without copying
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;  // the run was asked to stop (see stop.h)

// Device control codes.
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400Cu;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020u;

// Sizes of the drive layout answer (all little-endian, see platform docs).
inline constexpr DWORD DRIVE_LAYOUT_HEADER_SIZE = 8;       // PartitionCount, Signature
inline constexpr DWORD PARTITION_INFORMATION_SIZE = 32;

// Registry.
struct RegistryKey;
using HKEY = RegistryKey*;
HKEY hkey_local_machine();
#define HKEY_LOCAL_MACHINE (::win::hkey_local_machine())
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_SZ = 1;

// User interface.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr int IDOK = 1;

DWORD GetLastError();
void SetLastError(DWORD code);

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, DWORD* written,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* size_high);
BOOL CloseHandle(HANDLE object);

// Which file an open handle reaches: its volume and its number there, as
// GetFileInformationByHandle answers them (dwVolumeSerialNumber,
// nFileIndexHigh and nFileIndexLow). Two handles reach the same file exactly
// when their identities are equal, whatever names they were opened by. Where
// the file system gives a deleted file's number to a new file (a Linux host's),
// the moment each was made tells them apart; NTFS's file numbers never repeat.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t made = 0;  // nanoseconds on the host's clock, 0 on Windows
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file behind `file`, as its open found it: for a handle
// opened with FILE_FLAG_OPEN_REPARSE_POINT it costs no call of its own (the
// open's check of the entry read it). FALSE with the last error 6 for a
// handle that reaches no file.
BOOL file_identity(HANDLE file, FileIdentity* identity);

// Threads. A thread runs `start(parameter)` and ends with its answer, which
// GetExitCodeThread tells once it has ended (STILL_ACTIVE before). Only a
// thread's end is waited for, without a time limit (INFINITE); the handle of
// another object fails with error 6. A thread's handle is closed once the
// thread has been waited for, so that no thread outlives the library.
// A thread may make the transfers at an offset of copy.h on descriptors no
// other thread uses while another thread makes any other call; every other
// call of the layer is for one thread at a time.
using LPTHREAD_START_ROUTINE = DWORD(WIN_STDCALL*)(LPVOID parameter);
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD STILL_ACTIVE = 259;
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, std::size_t stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* thread_id);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);
BOOL DeleteFileA(LPCSTR name);
// Clears the way for a file the library is about to create under `name`
// (with CREATE_NEW, _O_EXCL or fopen's "x"): a link standing there is
// removed, never what it names, and so is a file (one left by an earlier run,
// or another name of a file, whose contents stay under its other names). A
// folder, a pipe, a device or a read-only file is left as it is and refused
// with ERROR_ACCESS_DENIED; a file open without FILE_SHARE_DELETE with
// ERROR_SHARING_VIOLATION. TRUE when nothing stands at the name any more (or
// its folder is not there, which the create then reports).
BOOL remove_stale_name(LPCSTR name);
// Which file a name or a descriptor stands for, as FileIdentity above: two
// names, or a name and a descriptor, stand for the same file exactly when
// their identities are equal.
// The identity of the file open on descriptor `fd`; FALSE with the last error
// when it cannot be told.
BOOL descriptor_identity(int fd, FileIdentity* identity);
// The identity of the entry at `name` itself: a link is never followed. Only
// a file has one: a link, a folder, a pipe or a device is refused with
// ERROR_ACCESS_DENIED, nothing at the name with ERROR_FILE_NOT_FOUND.
BOOL entry_identity(LPCSTR name, FileIdentity* identity);
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL fail_if_exists);
BOOL MoveFileA(LPCSTR existing, LPCSTR target);
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULONGLONG* free_to_caller, ULONGLONG* total,
                         ULONGLONG* total_free);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD max);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, DWORD* returned, LPOVERLAPPED overlapped);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, DWORD access, HKEY* result);
LONG RegQueryValueExA(HKEY key, LPCSTR value, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegCloseKey(HKEY key);
// Byte-range locks of a file, as Windows keeps them: a lock belongs to the
// handle that took it, conflicts with every other handle's (of this process
// or another), and goes when the handle is closed or its process ends,
// however it ends. A range another handle holds is refused at once with
// ERROR_LOCK_VIOLATION; nothing waits.
BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high);
BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high);
// The number of this process, as the system knows it.
DWORD GetCurrentProcessId();
// Waits `milliseconds`.
void Sleep(DWORD milliseconds);
// Milliseconds since the machine started (wrapping after 49.7 days).
DWORD GetTickCount();
// How long, in milliseconds, a run waits for another run of the same home to
// end before it gives up: `usual`, unless the machine description says
// otherwise (`run_wait_ms`, for tests; Windows has no description).
DWORD run_wait_milliseconds(DWORD usual);
int MessageBoxA(void* owner, LPCSTR text, LPCSTR caption, UINT type);
DWORD CharUpperBuffA(LPSTR text, DWORD length);

// The product's home directory component: answers the machine's `home`.
// The query block is 261 bytes; GetHomeDirectory writes a zero-terminated path
// without trailing backslash into `buffer` (nothing when no home is known).
void PrepareHomeQuery(void* block);
void GetHomeDirectory(void* block, char* buffer, int length);

// ---- The C runtime ----------------------------------------------------------

// Streams. Text mode ("r", "w", "a", "r+" ...) is Windows text mode: reading
// turns CR LF into LF, writing turns LF into CR LF. With "b" bytes pass as they
// are. "x" after "w" ("wx", "w+x"...) creates a new file or fails
// (ERROR_FILE_EXISTS), never opening what stands at the name or what a link
// there names. A failed fopen sets errno and the last error.
struct FILE;
FILE* fopen(const char* name, const char* mode);
int fclose(FILE* stream);
char* fgets(char* buffer, int size, FILE* stream);
int fputs(const char* text, FILE* stream);
int fputc(int c, FILE* stream);
int fprintf(FILE* stream, const char* format, ...) PRINTF_FORMAT(2, 3);
int vfprintf(FILE* stream, const char* format, std::va_list args);
std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* stream);
int fseek(FILE* stream, long offset, int origin);
long ftell(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);
int fflush(FILE* stream);

// Standard error as a text stream (the runtime's stderr); never closed.
FILE* standard_error();

// Standard output as a text stream: every LF leaves as CR LF.
int printf(const char* format, ...) PRINTF_FORMAT(1, 2);
int vprintf(const char* format, std::va_list args);

// File status; only the size is used by the library.
// (The host's <sys/stat.h> makes st_mtime a macro; the member keeps its name.)
#pragma push_macro("st_mtime")
#undef st_mtime
struct stat_t {
  std::int64_t st_size = 0;
  std::uint16_t st_mode = 0;  // one of _S_IFMT's kinds | _S_IREAD | _S_IWRITE
  std::int64_t st_mtime = 0;
};
#pragma pop_macro("st_mtime")
inline constexpr std::uint16_t _S_IFMT = 0xF000;
inline constexpr std::uint16_t _S_IFIFO = 0x1000;  // a pipe
inline constexpr std::uint16_t _S_IFCHR = 0x2000;  // a device
inline constexpr std::uint16_t _S_IFDIR = 0x4000;
inline constexpr std::uint16_t _S_IFREG = 0x8000;
inline constexpr int _S_IREAD = 0x0100;
inline constexpr int _S_IWRITE = 0x0080;
int _stat(const char* name, stat_t* status);

// Low-level descriptors (binary unless _O_TEXT is given; the library uses them
// only in binary mode). Failures return -1 and set errno and the last error.
inline constexpr int _O_RDONLY = 0x0000;
inline constexpr int _O_WRONLY = 0x0001;
inline constexpr int _O_RDWR = 0x0002;
inline constexpr int _O_APPEND = 0x0008;
inline constexpr int _O_CREAT = 0x0100;
inline constexpr int _O_TRUNC = 0x0200;
inline constexpr int _O_EXCL = 0x0400;
inline constexpr int _O_TEXT = 0x4000;
inline constexpr int _O_BINARY = 0x8000;
int _open(const char* name, int flags, int permission = 0);
long _lseek(int fd, long offset, int origin);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
int _close(int fd);
// Cuts or extends (with zero bytes) the file to `size` bytes; 0, or -1.
int _chsize(int fd, long size);
// Writes the file's buffers through to the disk; 0, or -1 with the last error.
int _commit(int fd);

// The clock: the host's local time, or SOURCE_DATE_EPOCH when it is set.
std::time_t time_now();
std::tm local_time(std::time_t moment);

}  // namespace win
