// Files through handles: CreateFileA and its companions, with the share modes
// kept among this process's opens, and the whole-file operations.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/faults.h"
#include "platform/layer.h"

namespace win {

namespace layer {
namespace {

struct ShareRecord {
  dev_t dev;
  ino_t ino;
  DWORD access;
  DWORD share;
};

// Handles close with the library: none of them outlives it.
struct Tables {
  std::map<long, ShareRecord> shares;
  long next_share = 1;
  std::set<HandleObject*> handles;
  ~Tables() {
    for (HandleObject* h : handles) {
      ::close(h->fd);
      delete h;
    }
  }
};

Tables& tables() {
  static Tables t;
  return t;
}

// An open without data access (attributes only) takes no part in sharing.
bool conflicts(const ShareRecord& other, DWORD access, DWORD share) {
  if (access == 0 || other.access == 0) return false;
  if ((access & ACCESS_READ) && !(other.share & FILE_SHARE_READ)) return true;
  if ((access & ACCESS_WRITE) && !(other.share & FILE_SHARE_WRITE)) return true;
  if ((other.access & ACCESS_READ) && !(share & FILE_SHARE_READ)) return true;
  if ((other.access & ACCESS_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  return false;
}

}  // namespace

std::optional<long> share_open(const struct stat& st, DWORD access, DWORD share) {
  Tables& t = tables();
  for (const auto& [id, rec] : t.shares) {
    if (rec.dev == st.st_dev && rec.ino == st.st_ino && conflicts(rec, access, share)) {
      set_error(ERROR_SHARING_VIOLATION);
      return std::nullopt;
    }
  }
  long id = t.next_share++;
  t.shares[id] = ShareRecord{st.st_dev, st.st_ino, access, share};
  return id;
}

void share_close(long id) { tables().shares.erase(id); }

bool share_blocks_delete(const struct stat& st) {
  for (const auto& [id, rec] : tables().shares)
    if (rec.dev == st.st_dev && rec.ino == st.st_ino && !(rec.share & FILE_SHARE_DELETE))
      return true;
  return false;
}

bool share_blocks(const struct stat& st, DWORD access) {
  for (const auto& [id, rec] : tables().shares)
    if (rec.dev == st.st_dev && rec.ino == st.st_ino &&
        conflicts(rec, access, FILE_SHARE_READ | FILE_SHARE_WRITE))
      return true;
  return false;
}

DWORD write_whole(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = faults::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_from_errno(errno);
    if (n == 0) return ERROR_DISK_FULL;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

DWORD write_beside_and_rename(const std::string& target, bool no_replace,
                              const std::function<DWORD(int fd)>& fill) {
  const HostParts parts = split_host(target);
  std::string temp = parts.dir + (parts.dir == "/" ? "" : "/") + "." + parts.leaf + ".new-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int out = ::mkstemp(name.data());
  if (out < 0) return error_from_errno(errno);
  temp = name.data();

  DWORD code = fill(out);
  // Written bytes may meet a full disk only at the close.
  if (::close(out) != 0 && code == 0) code = error_from_errno(errno);
  if (code == 0) {
    int r = faults::rename(temp.c_str(), target.c_str(), no_replace);
    if (r != 0) code = errno == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(errno);
  }
  if (code != 0) ::unlink(temp.c_str());
  else entry_created(target);
  return code;
}

DWORD copy_over(int source_fd, const struct stat& source_st, const std::string& target,
                bool no_replace) {
  return write_beside_and_rename(target, no_replace, [&](int out) -> DWORD {
    if (::lseek(source_fd, 0, SEEK_SET) < 0) return error_from_errno(errno);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      ssize_t n = faults::read(source_fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EIO ? ERROR_READ_FAULT : error_from_errno(errno);
      if (n == 0) break;
      if (DWORD code = write_whole(out, buffer.data(), static_cast<std::size_t>(n))) return code;
    }
    // The copy keeps the source's attributes and last write time, as Windows does.
    ::fchmod(out, source_st.st_mode & 07777);
    struct timespec times[2] = {source_st.st_atim, source_st.st_mtim};
    ::futimens(out, times);
    return 0;
  });
}

namespace {

std::uint64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

struct timespec timespec_of(const struct statx_timestamp& t) {
  struct timespec out {};
  out.tv_sec = t.tv_sec;
  out.tv_nsec = t.tv_nsec;
  return out;
}

}  // namespace

// One call reads the status and the birth.
bool status_of(int fd, struct stat* st, std::uint64_t* born) {
  struct statx x {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return false;
  *st = {};
  st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st->st_ino = x.stx_ino;
  st->st_mode = x.stx_mode;
  st->st_nlink = x.stx_nlink;
  st->st_uid = x.stx_uid;
  st->st_gid = x.stx_gid;
  st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st->st_size = static_cast<off_t>(x.stx_size);
  st->st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st->st_atim = timespec_of(x.stx_atime);
  st->st_mtim = timespec_of(x.stx_mtime);
  st->st_ctim = timespec_of(x.stx_ctime);
  *born = (x.stx_mask & STATX_BTIME) != 0 ? nanoseconds(x.stx_btime) : 0;
  return true;
}

namespace {

HandleObject* live(HANDLE h) {
  auto& hs = tables().handles;
  auto it = hs.find(h);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || it == hs.end()) {
    set_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return *it;
}

DWORD access_of(DWORD generic) {
  DWORD a = 0;
  if (generic & (GENERIC_READ | GENERIC_ALL)) a |= ACCESS_READ;
  if (generic & (GENERIC_WRITE | GENERIC_ALL | FILE_APPEND_DATA)) a |= ACCESS_WRITE;
  return a;
}

// Appending only: the host appends every write, with no seek to the end.
bool appends_only(DWORD generic) {
  return (generic & FILE_APPEND_DATA) && !(generic & (GENERIC_WRITE | GENERIC_ALL));
}

int open_flags(DWORD access) {
  if ((access & ACCESS_READ) && (access & ACCESS_WRITE)) return O_RDWR;
  if (access & ACCESS_WRITE) return O_WRONLY;
  return O_RDONLY;
}

// Whether CreateFileA may carry out `disposition` on what the name resolved
// to, judged before the open: 0, or the error code. A file that must exist
// is judged once it is open, by the status of the open file.
DWORD disposition_refused(const Resolved& r, DWORD disposition, DWORD access, bool open_first) {
  const bool existed = r.exists;
  if (r.kind != Kind::file) {
    // A device is opened as it is: never created, never cut.
    if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (disposition == TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (open_first) return existed ? 0 : ERROR_FILE_NOT_FOUND;
  if (existed && S_ISDIR(r.st.st_mode)) return ERROR_ACCESS_DENIED;
  switch (disposition) {
    case CREATE_NEW:
      if (existed) return ERROR_FILE_EXISTS;
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!existed) return ERROR_FILE_NOT_FOUND;
      break;
    default:
      break;
  }
  if (disposition == TRUNCATE_EXISTING && !(access & ACCESS_WRITE)) return ERROR_INVALID_PARAMETER;
  // The read-only attribute holds for every user, root included.
  if (existed && read_only(r.st) &&
      ((access & ACCESS_WRITE) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
    return ERROR_ACCESS_DENIED;
  return 0;
}

// True when the open file `fd` is the file its last open found, judged by
// its kind, its number and its birth alone: a status that leaves the file's
// times of change unread does not make the kernel stamp the next write with
// a finer time, which would cost every write an update of the file's inode.
bool still_the_file(int fd, const Opened& known) {
  struct statx now {};
  const unsigned want = STATX_TYPE | STATX_INO | STATX_BTIME;
  if (::statx(fd, "", AT_EMPTY_PATH, want, &now) != 0) return false;
  const std::uint64_t born = (now.stx_mask & STATX_BTIME) != 0 ? nanoseconds(now.stx_btime) : 0;
  return (now.stx_mask & (STATX_TYPE | STATX_INO)) == (STATX_TYPE | STATX_INO) &&
         makedev(now.stx_dev_major, now.stx_dev_minor) == known.st.st_dev && now.stx_ino == known.st.st_ino &&
         (now.stx_mode & S_IFMT) == (known.st.st_mode & S_IFMT) && born == known.born;
}

// Opens the host file of a resolved name and reads its status into `st` and
// its birth into `born`. A file opened again while nothing changed (the log,
// once per message) is opened from its folder and, while it is still the file
// its last open found, known by that open's status. Answers the descriptor,
// or -1 with the last error set.
int open_host(const Resolved& r, int oflags, mode_t mode, bool open_first, struct stat* st, std::uint64_t* born) {
  const Opened* known = open_first ? opened_before(r.host) : nullptr;
  int fd = known != nullptr ? ::openat(known->dir_fd, known->leaf.c_str(), oflags, mode)
                            : ::open(r.host.c_str(), oflags, mode);
  if (fd < 0) {
    // A pipe no one reads, opened for writing, or a socket: see waits_for_a_peer.
    if (errno == ENXIO) set_error(ERROR_ACCESS_DENIED);
    else set_error_from_errno();
    return -1;
  }
  if (oflags & O_CREAT) entry_created(r.host);
  if (known != nullptr && still_the_file(fd, *known)) {
    *st = known->st;
    *born = known->born;
  } else if (!status_of(fd, st, born)) {
    set_error_from_errno();
    ::close(fd);
    return -1;
  } else if (open_first) {
    remember_opened(r.host, *st, *born);
  }
  return fd;
}

// Cuts an open file to nothing: through its descriptor when that writes,
// else by its host name. False with the last error set.
bool cut(int fd, DWORD access, const std::string& host) {
  int t = (access & ACCESS_WRITE) ? ::ftruncate(fd, 0) : ::truncate(host.c_str(), 0);
  if (t == 0) return true;
  set_error_from_errno();
  return false;
}

}  // namespace

HANDLE new_handle(int fd, Kind kind, DWORD access, long share_id) {
  auto* h = new HandleObject;
  h->fd = fd;
  h->kind = kind;
  h->access = access;
  h->share_id = share_id;
  tables().handles.insert(h);
  return h;
}

}  // namespace layer

HANDLE CreateFileA(LPCSTR name, DWORD desired, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  using namespace layer;
  (void)security;
  (void)template_file;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    set_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A file that must exist is opened first and judged by the status of the
  // open file: one status call fewer than judging the name.
  const bool open_first = disposition == OPEN_EXISTING;
  auto r = resolve(name, !open_first);
  if (!r) return INVALID_HANDLE_VALUE;
  DWORD access = access_of(desired);
  if (DWORD code = disposition_refused(*r, disposition, access, open_first))
    return set_error(code), INVALID_HANDLE_VALUE;
  const bool existed = r->exists;
  const bool judged_before = r->kind == Kind::file && !open_first;
  const bool truncate =
      judged_before && existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  int oflags = open_flags(access) | O_CLOEXEC | (appends_only(desired) ? O_APPEND : 0);
  if (judged_before && !existed) oflags |= O_CREAT | O_EXCL;
  // A new file is made here or not at all: whatever took the name since it
  // was looked at (a link above all) is never opened in its place.
  if (r->kind == Kind::file && disposition == CREATE_NEW) oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  // Nothing is waited for: a pipe is opened without waiting for a reader,
  // then refused. A file's reads and writes never wait, so O_NONBLOCK stays
  // on its descriptor. With the flag the entry itself is opened, never what a
  // link names, and only a file is.
  oflags |= O_NONBLOCK;
  const bool itself = r->kind == Kind::file && (flags & FILE_FLAG_OPEN_REPARSE_POINT);
  if (itself) oflags |= O_NOFOLLOW;
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  struct stat st {};
  std::uint64_t born = 0;
  int fd = open_host(*r, oflags, mode, open_first, &st, &born);
  if (fd < 0) {
    if (itself && GetLastError() == ERROR_PATH_NOT_FOUND && errno == ELOOP) set_error(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if ((itself && !S_ISREG(st.st_mode)) || waits_for_a_peer(st.st_mode) ||
      (r->kind != Kind::file && !holds_sectors(st.st_mode))) {
    ::close(fd);
    return set_error(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  }
  // The read-only attribute holds for every user, root included.
  if (open_first && r->kind == Kind::file && (S_ISDIR(st.st_mode) || (read_only(st) && (access & ACCESS_WRITE)))) {
    ::close(fd);
    return set_error(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  }
  auto id = share_open(st, access, share);
  if (!id) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // Cut only once the open is known not to conflict with another.
  if (truncate && !cut(fd, access, r->host)) {
    share_close(*id);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = new_handle(fd, r->kind, access, *id);
  h->dev = st.st_dev;
  h->ino = st.st_ino;
  h->born = born;
  set_error(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                ? ERROR_ALREADY_EXISTS
                : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, DWORD* read, LPOVERLAPPED overlapped) {
  using namespace layer;
  (void)overlapped;
  if (read != nullptr) *read = 0;
  HandleObject* h = live(file);
  if (h == nullptr) return FALSE;
  if (!(h->access & ACCESS_READ)) return fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < to_read) {
    ssize_t n = faults::read(h->fd, p + done, to_read - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = done;
      return fail(errno == EIO ? ERROR_READ_FAULT : error_from_errno(errno));
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, DWORD* written,
               LPOVERLAPPED overlapped) {
  using namespace layer;
  (void)overlapped;
  if (written != nullptr) *written = 0;
  HandleObject* h = live(file);
  if (h == nullptr) return FALSE;
  if (!(h->access & ACCESS_WRITE)) return fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < to_write) {
    ssize_t n = faults::write(h->fd, p + done, to_write - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes that did reach the file are reported with the failure.
      if (written != nullptr) *written = done;
      return fail(error_from_errno(errno));
    }
    if (n == 0) {
      if (written != nullptr) *written = done;
      return fail(ERROR_DISK_FULL);
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL file_identity(HANDLE file, FileIdentity* identity) {
  using namespace layer;
  HandleObject* h = live(file);
  if (h == nullptr) return FALSE;
  if (h->kind == Kind::thread) return fail(ERROR_INVALID_HANDLE);
  *identity = FileIdentity{static_cast<std::uint64_t>(h->dev), static_cast<std::uint64_t>(h->ino), h->born};
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  using namespace layer;
  HandleObject* h = live(file);
  if (h == nullptr) return INVALID_SET_FILE_POINTER;
  std::int64_t move = distance_high == nullptr
                          ? static_cast<std::int64_t>(distance)
                          : static_cast<std::int64_t>(
                                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
                                static_cast<std::uint32_t>(distance));
  // The base is found without moving the pointer, so a refused move leaves it
  // where it was.
  std::int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = ::lseek(h->fd, 0, SEEK_CUR); break;
    case FILE_END: base = size_of(h->fd); break;
    default: set_error(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    set_error_from_errno();
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + move;
  if (target < 0 || (distance_high == nullptr && target > 0xFFFFFFFFll)) {
    set_error(ERROR_INVALID_PARAMETER);  // a negative or (without a high part) too far position
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(h->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    set_error_from_errno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  set_error(ERROR_SUCCESS);  // lets a caller tell 0xFFFFFFFF as a position from a failure
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

namespace layer {
// The size of a file or block device behind a descriptor, or -1.
std::int64_t size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISBLK(st.st_mode)) return st.st_size;
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, here, SEEK_SET);
  return end;
}

int open_without_waiting(const char* host, int oflags, mode_t mode, struct stat* st) {
  int fd = ::open(host, oflags | O_NONBLOCK, mode);
  if (fd < 0) {
    // A pipe no one reads, opened for writing, or a socket.
    if (errno == ENXIO) errno = EACCES;
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (waits_for_a_peer(st->st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}
}  // namespace layer

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  using namespace layer;
  HandleObject* h = live(file);
  if (h == nullptr) return INVALID_FILE_SIZE;
  std::int64_t size = size_of(h->fd);
  if (size < 0) {
    set_error_from_errno();
    return INVALID_FILE_SIZE;
  }
  if (size_high != nullptr) *size_high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  set_error(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu);
}

BOOL CloseHandle(HANDLE object) {
  using namespace layer;
  HandleObject* h = live(object);
  if (h == nullptr) return FALSE;
  tables().handles.erase(h);
  if (h->kind == Kind::thread) {
    close_thread(h);
    delete h;
    return TRUE;
  }
  share_close(h->share_id);
  int r = ::close(h->fd);
  delete h;
  if (r != 0) return fail(error_from_errno(errno));
  return TRUE;
}

namespace layer {
HandleObject* handle_object(HANDLE h) { return live(h); }
}  // namespace layer

BOOL DeleteFileA(LPCSTR name) {
  using namespace layer;
  auto r = resolve(name);
  if (!r) return FALSE;
  if (r->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  if (!r->exists) return fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(r->st.st_mode) || read_only(r->st)) return fail(ERROR_ACCESS_DENIED);
  // A pipe or a device is no file Windows could delete; a link to one is.
  struct stat own {};
  if (!S_ISREG(r->st.st_mode) && (::lstat(r->host.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)))
    return fail(ERROR_ACCESS_DENIED);
  if (share_blocks_delete(r->st)) return fail(ERROR_SHARING_VIOLATION);
  if (::unlink(r->host.c_str()) != 0) return fail(error_from_errno(errno));
  entry_removed(r->host, false);
  return TRUE;
}

BOOL remove_stale_name(LPCSTR name) {
  using namespace layer;
  // A folder that is not there holds nothing; the create that follows says so.
  auto r = resolve(name);
  if (!r) return TRUE;
  if (r->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  // The entry itself is judged, not what a link names.
  struct stat st {};
  if (::lstat(r->host.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(error_from_errno(errno));
    set_error(ERROR_SUCCESS);
    return TRUE;
  }
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode) || read_only(st)) return fail(ERROR_ACCESS_DENIED);
    if (share_blocks_delete(st)) return fail(ERROR_SHARING_VIOLATION);
  }
  if (::unlink(r->host.c_str()) != 0 && errno != ENOENT) return fail(error_from_errno(errno));
  entry_removed(r->host, false);
  set_error(ERROR_SUCCESS);
  return TRUE;
}

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
  using namespace layer;
  auto src = resolve(existing);
  if (!src) return FALSE;
  if (!src->exists) return fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(src->st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  auto dst = resolve(target);
  if (!dst) return FALSE;
  if (dst->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  if (dst->exists) {
    if (fail_if_exists) return fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst->st.st_mode) || read_only(dst->st)) return fail(ERROR_ACCESS_DENIED);
    if (dst->st.st_dev == src->st.st_dev && dst->st.st_ino == src->st.st_ino)
      return fail(ERROR_SHARING_VIOLATION);  // the source is open while its target is written
    if (share_blocks(dst->st, ACCESS_WRITE) || share_blocks_delete(dst->st))
      return fail(ERROR_SHARING_VIOLATION);
  }
  if (share_blocks(src->st, ACCESS_READ)) return fail(ERROR_SHARING_VIOLATION);
  struct stat st {};
  int fd = open_without_waiting(src->host.c_str(), O_RDONLY | O_CLOEXEC, 0, &st);
  if (fd < 0) return fail(error_from_errno(errno));
  DWORD code = copy_over(fd, st, dst->host, fail_if_exists != 0);
  ::close(fd);
  if (code != 0) return fail(code);
  return TRUE;
}

namespace {

BOOL move(LPCSTR existing, LPCSTR target, DWORD flags) {
  using namespace layer;
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | 0x8u /* write through */))
    return fail(ERROR_INVALID_PARAMETER);
  auto src = resolve(existing);
  if (!src) return FALSE;
  if (src->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  if (!src->exists) return fail(ERROR_FILE_NOT_FOUND);
  auto dst = resolve(target);
  if (!dst) return FALSE;
  if (dst->kind != Kind::file) return fail(ERROR_ACCESS_DENIED);
  if (share_blocks_delete(src->st)) return fail(ERROR_SHARING_VIOLATION);
  std::string to = dst->host;
  bool replace = false;
  if (dst->exists) {
    if (dst->st.st_dev == src->st.st_dev && dst->st.st_ino == src->st.st_ino) {
      // The same entry under another case: the new name takes the caller's case.
      to = dst->dir + (dst->dir == "/" ? "" : "/") + dst->leaf;
      replace = true;
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(dst->st.st_mode) || S_ISDIR(src->st.st_mode) || read_only(dst->st))
        return fail(ERROR_ACCESS_DENIED);
      if (share_blocks_delete(dst->st)) return fail(ERROR_SHARING_VIOLATION);
      replace = true;
    }
  }
  int r = faults::rename(src->host.c_str(), to.c_str(), !replace);
  if (r == 0) {
    entry_removed(src->host, S_ISDIR(src->st.st_mode));
    entry_created(to);
    return TRUE;
  }
  if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  if (errno != EXDEV) return fail(error_from_errno(errno));
  // Across host file systems a file is copied, then the original removed.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src->st.st_mode))
    return fail(ERROR_NOT_SAME_DEVICE);
  struct stat st {};
  int fd = open_without_waiting(src->host.c_str(), O_RDONLY | O_CLOEXEC, 0, &st);
  if (fd < 0) return fail(error_from_errno(errno));
  DWORD code = copy_over(fd, st, to, !replace);
  ::close(fd);
  if (code == ERROR_FILE_EXISTS) code = ERROR_ALREADY_EXISTS;
  if (code != 0) return fail(code);
  if (::unlink(src->host.c_str()) == 0) entry_removed(src->host, false);
  return TRUE;
}

}  // namespace

BOOL MoveFileA(LPCSTR existing, LPCSTR target) {
  return move(existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  return move(existing, target, flags);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  using namespace layer;
  if (attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL))
    return fail(ERROR_INVALID_PARAMETER);
  auto r = resolve(name);
  if (!r) return FALSE;
  if (!r->exists) return fail(ERROR_FILE_NOT_FOUND);
  // The attributes are the link's own, as on Windows; a host link has none,
  // and what it names keeps its own.
  struct stat own {};
  if (r->kind == Kind::file && ::lstat(r->host.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return TRUE;
  mode_t mode = r->st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  entry_changed();
  if (::chmod(r->host.c_str(), mode) != 0) return fail(error_from_errno(errno));
  return TRUE;
}

}  // namespace win
