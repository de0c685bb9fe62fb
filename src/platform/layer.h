// Inner parts of the platform layer shared by its files: the machine in use,
// name resolution, the last error and the share table. Nothing outside
// src/platform includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace win::layer {

// A registry key of the description: its path below HKEY_LOCAL_MACHINE and its
// string values, in the order written.
struct RegKey {
  std::string path;
  std::vector<std::pair<std::string, std::string>> values;
};

struct Machine {
  bool has_home = false;
  std::string home;  // as the home component answers it
  // The description it was read from and the line of its home, for a
  // message about the home; none for the host.
  std::string description;
  unsigned home_line = 0;
  std::string system_directory = "C:\\WINNT\\system32";
  unsigned code_page = 1252;
  std::map<char, std::string> drives;  // upper-case letter -> host directory
  std::map<char, std::string> volumes;  // upper-case letter -> host file
  std::map<unsigned, std::string> physical_drives;
  std::map<char, std::string> dos_devices;
  std::map<char, std::uint64_t> free_space_mib;
  // How long a run waits for another run of its home (milliseconds); none
  // given, the library's own bound.
  std::optional<std::uint32_t> run_wait_ms;
  std::vector<RegKey> registry;
};

// The machine in use; the first use without an explicit load reads
// PELCOR_MACHINE.
const Machine& machine();

void set_error(DWORD code);
DWORD error_from_errno(int host_errno);
// Sets the last error from errno and answers it.
DWORD set_error_from_errno();
// Sets errno as the C runtime does for a Win32 failure code.
void set_errno_for(DWORD code);
// Fails a C runtime call with `code`, or with the host's errno: the last error
// and errno as the Windows runtime sets them.
void crt_fail(DWORD code);
void crt_fail_errno();

// Upper-casing by the machine's code page.
unsigned char upper(unsigned char c);
std::string upper(std::string_view text);
bool same_nocase(std::string_view a, std::string_view b);

// What a handle stands for; a name resolves to one of the first three.
enum class Kind { file, volume, physical, thread };

// A Windows name resolved to the host.
struct Resolved {
  Kind kind = Kind::file;
  std::string host;    // the host path (of an existing entry or of the one to create)
  std::string dir;     // the host directory that holds it
  std::string leaf;    // the last component as the caller wrote it
  char drive = 0;      // the drive it is on, 0 for host paths outside drives
  bool exists = false;
  struct stat st {};   // valid when exists
};

// The folder that holds the host entry `host` ("." for a bare name, "/" for
// an entry of the root) and the entry's name in it (empty after a final '/').
struct HostParts {
  std::string dir;
  std::string leaf;
};
HostParts split_host(const std::string& host);

// Resolves a name; on failure sets the last error (2 or 3) and answers nothing.
// Without `status` the entry's status is not read: `exists` then says that
// the name is listed in its directory and `st` is empty, for a caller that
// opens the entry and reads the status from the open file.
std::optional<Resolved> resolve(const char* name, bool status = true);

// Directory listings kept by name resolution (see keep_directory_listings):
// switching forgets them all. Every entry the layer itself creates, removes
// or renames is told here, so that kept listings stay true; removing a
// directory also forgets the paths that went through it.
void keep_listings(bool on);
void entry_created(const std::string& host);
void entry_removed(const std::string& host, bool directory);
// An entry's attributes changed through the layer.
void entry_changed();
// Something other than the layer may have changed any name (a test's hook
// did, as another program would): nothing the layer knew of names holds.
void entries_changed_outside();

// While listings are kept, a file opened again and again (the log, once per
// message) is opened from its folder, held open, and known by the status its
// first open read, until the layer changes anything or another file takes its
// name. `remember_opened` keeps the status an open of the host file `host`
// read; `opened_before` answers what is kept of it, or nothing.
struct Opened {
  std::string host;
  std::string leaf;  // the entry's name in its folder
  int dir_fd = -1;   // the folder, opened for naming entries only
  struct stat st {};
  std::uint64_t born = 0;  // see status_of
};
void remember_opened(const std::string& host, const struct stat& st, std::uint64_t born);

// Reads the status of the open host file `fd` into `st`, and the moment the
// file was made, in nanoseconds (0 where the file system keeps none) into
// `born`: with its device and number, what tells a file from a later one that
// was given the number of a deleted file. False with errno set.
bool status_of(int fd, struct stat* st, std::uint64_t* born);
const Opened* opened_before(const std::string& host);

// True when the host entry has no write bit at all: the Windows read-only
// attribute.
inline bool read_only(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The share table: every open of a file by this process (handles, streams,
// descriptors) with its access and share mode. `share_open` answers an id, or
// nothing with the last error 32 when the open conflicts with another.
inline constexpr DWORD ACCESS_READ = 1;
inline constexpr DWORD ACCESS_WRITE = 2;
std::optional<long> share_open(const struct stat& st, DWORD access, DWORD share);
void share_close(long id);
// True when some open of the file does not share deleting (or renaming) it.
bool share_blocks_delete(const struct stat& st);
// True when some open of the file would conflict with an open of this access
// sharing read and write.
bool share_blocks(const struct stat& st, DWORD access);

// Writes all `size` bytes to a host descriptor. Answers 0 or the Win32 error
// code (ERROR_DISK_FULL when the file system takes no more).
DWORD write_whole(int fd, const char* bytes, std::size_t size);

// Makes a new file beside the host file `target` and renames it over `target`
// (replacing it unless `no_replace`): `fill` writes the temporary file's
// contents and attributes and answers 0 or the Win32 error code. Answers 0 or
// the Win32 error code; on failure the target is as it was and the temporary
// file is gone. Kept listings learn of the new entry.
DWORD write_beside_and_rename(const std::string& target, bool no_replace,
                              const std::function<DWORD(int fd)>& fill);

// Copies a whole host file over `target` through write_beside_and_rename.
DWORD copy_over(int source_fd, const struct stat& source_st, const std::string& target,
                bool no_replace);

// The size of a file or block device behind a descriptor, or -1.
std::int64_t size_of(int fd);

// No open of the layer waits. A pipe or a socket is no Windows file, and an
// open of one (or its first read) would wait for the other end: it is
// refused at once, with ERROR_ACCESS_DENIED and errno EACCES. A raw volume or
// a physical disk is an image file or a block device, nothing else.
inline bool waits_for_a_peer(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }
inline bool holds_sectors(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }
// Opens the host file `host` with O_NONBLOCK (harmless for files and block
// devices, and kept on the descriptor) and refuses what waits_for_a_peer
// names; the open file's status goes to `st`. The descriptor, or -1 with
// errno set (EACCES for a pipe or a socket).
int open_without_waiting(const char* host, int oflags, mode_t mode, struct stat* st);

}  // namespace win::layer

namespace win {

// An open file, volume or physical disk.
struct HandleObject {
  int fd = -1;
  layer::Kind kind = layer::Kind::file;
  DWORD access = 0;  // layer::ACCESS_READ | layer::ACCESS_WRITE
  long share_id = 0;
  // The file's identity, from the status its open read.
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t born = 0;
};

namespace layer {
// The open handle behind a HANDLE, or nothing with the last error 6.
HandleObject* handle_object(HANDLE h);
// A new handle of the process, of host descriptor `fd` (-1 for a thread).
HANDLE new_handle(int fd, Kind kind, DWORD access, long share_id);
// Waits for the end of the thread of handle `h` (no longer among the
// process's handles) and forgets it.
void close_thread(HandleObject* h);
}  // namespace layer

// Sets the last error and answers FALSE: how a call answering BOOL fails.
inline BOOL fail(DWORD code) {
  layer::set_error(code);
  return FALSE;
}

}  // namespace win
