// The fault switch behind faults.h.
#include "platform/faults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace win::faults {
namespace {

// Sits between file calls and the host so that a plan can make them fail at chosen points. A
// transfer hook asks how many bytes are allowed, makes the host call with no more than that, then
// charges the bytes really moved to the tally and the budget. The three steps run under one lock,
// so two threads cannot spend the same bytes. Files are matched by device and inode, since the
// hooks mostly hold a descriptor and no name.
struct file_id {
  dev_t dev;
  ino_t ino;
};

struct state {
  // Atomic because the transfer hooks test it before they take the lock.
  std::atomic<bool> armed{false};
  plan p;
  std::vector<file_id> unreadable;
  std::vector<file_id> spared;
  tally t;
  // No descriptor is -1, so the first read after arming starts an entry in read_starts.
  int last_read_fd = -1;
};

state& current() {
  static state s;
  return s;
}

// Armed, the budgets and the tally change under this lock: a thread of the
// library may copy while another reads.
std::recursive_mutex& armed_lock() {
  // Recursive because after_rename is called with the lock held and may itself enter the hooks on
  // the same thread.
  static std::recursive_mutex m;
  return m;
}

std::vector<file_id> ids_of(const std::vector<std::string>& paths) {
  std::vector<file_id> ids;
  for (const std::string& path : paths) {
    struct stat st {};
    // A path that cannot be examined is skipped without error, so it matches no file.
    if (::stat(path.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

bool among(int fd, const std::vector<file_id>& ids) {
  // Spares the fstat when the plan lists no files.
  if (ids.empty()) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  for (const file_id& id : ids)
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}

// How many of `count` bytes may go to `fd` now; 0 with errno ENOSPC when none.
std::size_t writable(int fd, std::size_t count) {
  state& s = current();
  if (!s.armed || count == 0 || among(fd, s.spared)) return count;
  s.t.write_starts.push_back(s.t.bytes_written);
  if (!s.p.write_budget) return count;
  std::uint64_t left = *s.p.write_budget;
  if (left == 0) {
    // A refused write leaves no start behind; only writes let through to the host are listed.
    s.t.write_starts.pop_back();
    errno = ENOSPC;
    return 0;
  }
  // A short count is no error yet: with 10 bytes left, a write of 16 gets 10, and the caller's
  // next try for the other 6 meets ENOSPC.
  return left < count ? static_cast<std::size_t>(left) : count;
}

// Counts `n` bytes moved through `fd` into a tally and takes them from a budget.
void moved(int fd, ssize_t n, std::uint64_t& bytes, std::uint64_t& calls, std::optional<std::uint64_t>& budget) {
  // Returning on a failed call before any fstat also keeps the host's errno for the caller.
  if (!current().armed || n <= 0 || among(fd, current().spared)) return;
  bytes += static_cast<std::uint64_t>(n);
  ++calls;
  // Cannot wrap below zero, as the host call was given at most what the budget held.
  if (budget) *budget -= static_cast<std::uint64_t>(n);
}

void wrote(int fd, ssize_t n) {
  state& s = current();
  moved(fd, n, s.t.bytes_written, s.t.writes, s.p.write_budget);
}

// How many of `count` bytes may be read from `fd` now; 0 with errno EIO when none.
std::size_t readable(int fd, std::size_t count) {
  state& s = current();
  if (!s.armed || count == 0 || among(fd, s.spared)) return count;
  // The unreadable list was turned into inodes at arming, while unreadable_names is looked up
  // afresh at each read and so catches files made since.
  if (among(fd, s.unreadable) || among(fd, ids_of(s.p.unreadable_names)) ||
      (s.p.read_budget && *s.p.read_budget == 0)) {
    errno = EIO;
    return 0;
  }
  // Four one-byte reads in a row on descriptor 5 add one entry; a read on another descriptor in
  // between makes the next one start anew.
  if (fd != s.last_read_fd || count > 1) s.t.read_starts.push_back(s.t.bytes_read);
  s.last_read_fd = fd;
  if (!s.p.read_budget) return count;
  return *s.p.read_budget < count ? static_cast<std::size_t>(*s.p.read_budget) : count;
}

void was_read(int fd, ssize_t n) {
  state& s = current();
  moved(fd, n, s.t.bytes_read, s.t.reads, s.p.read_budget);
}

// A host transfer of at most what the switch allows: `call(n)` moves n bytes.
enum class direction { out, in };
template <typename Call>
ssize_t through(direction d, int fd, std::size_t count, Call call) {
  if (!current().armed) return call(count);
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  const std::size_t allowed = d == direction::out ? writable(fd, count) : readable(fd, count);
  // A request for zero bytes is no refusal and still goes to the host.
  if (allowed == 0 && count > 0) return -1;
  const ssize_t n = call(allowed);
  if (d == direction::out) wrote(fd, n);
  else was_read(fd, n);
  return n;
}

}  // namespace

void arm(const plan& p) {
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  state& s = current();
  s.p = p;
  // A file replaced after arming has another inode and no longer matches these lists.
  s.unreadable = ids_of(p.unreadable);
  s.spared = ids_of(p.spared);
  s.t = tally{};
  s.last_read_fd = -1;
  s.armed = true;
}

// Leaves the tally alone; the next arm resets it.
void disarm() {
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  state& s = current();
  s.armed = false;
  s.p = plan{};
  s.unreadable.clear();
  s.spared.clear();
}

// Refers to the live tally, which the next arm empties, so copy it to compare two runs.
const tally& counted() { return current().t; }

ssize_t write(int fd, const void* bytes, std::size_t count) {
  return through(direction::out, fd, count, [&](std::size_t n) { return ::write(fd, bytes, n); });
}

ssize_t read(int fd, void* bytes, std::size_t count) {
  return through(direction::in, fd, count, [&](std::size_t n) { return ::read(fd, bytes, n); });
}

ssize_t pread(int fd, void* bytes, std::size_t count, off_t offset) {
  return through(direction::in, fd, count, [&](std::size_t n) { return ::pread(fd, bytes, n, offset); });
}

ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return through(direction::out, fd, count, [&](std::size_t n) { return ::pwrite(fd, bytes, n, offset); });
}

ssize_t copy_file_range(int from, off_t* from_offset, int to, off_t* to_offset, std::size_t count) {
  if (!current().armed) return ::copy_file_range(from, from_offset, to, to_offset, count, 0);
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  // A request for 3 MiB moves at most 1 MiB and returns the smaller count, so the caller has to
  // loop.
  std::vector<char> buffer(std::min<std::size_t>(count, 1u << 20));
  const std::size_t may_read = readable(from, buffer.size());
  if (may_read == 0 && count > 0) return -1;
  const ssize_t got = ::pread(from, buffer.data(), may_read, *from_offset);
  was_read(from, got);
  if (got <= 0) return got;
  const std::size_t may_write = writable(to, static_cast<std::size_t>(got));
  // Here got is above zero, so zero means refusal, with errno already set by writable.
  if (may_write == 0) return -1;
  const ssize_t put = ::pwrite(to, buffer.data(), may_write, *to_offset);
  wrote(to, put);
  // Both offsets advance by what was written, not read: with 100 bytes read and 40 written, the
  // next call reads the other 60 again.
  if (put > 0) {
    *from_offset += put;
    *to_offset += put;
  }
  return put;
}

int rename(const char* from, const char* to, bool no_replace) {
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  state& s = current();
  if (s.armed) {
    // With a budget of 2, two renames succeed and the third is refused before it reaches the host;
    // failed renames cost nothing.
    if (s.p.rename_budget && *s.p.rename_budget == 0) {
      errno = EACCES;
      return -1;
    }
  }
  const int r = no_replace ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE)
                           : ::rename(from, to);
  if (s.armed && r == 0) {
    ++s.t.renames;
    if (s.p.rename_budget) --*s.p.rename_budget;
    if (s.p.after_rename) s.p.after_rename(to);
  }
  return r;
}

int fsync(int fd) {
  // A copy is taken under the lock, so the callable stays alive even if the plan is replaced while
  // it runs.
  std::function<void()> before;
  {
    const std::lock_guard<std::recursive_mutex> held(armed_lock());
    if (current().armed) before = current().p.before_flush;
  }
  // Called without the lock: the test's change goes through the layer.
  if (before) before();
  return ::fsync(fd);
}

bool before_create(const char* name) {
  std::function<void(const char*)> hook;
  {
    const std::lock_guard<std::recursive_mutex> held(armed_lock());
    if (current().armed) hook = current().p.before_create;
  }
  // Called without the lock: the test may go through the layer.
  if (hook) hook(name);
  return static_cast<bool>(hook);
}

std::size_t fwrite(const void* bytes, std::size_t count, std::FILE* stream) {
  // The console is no disk: it never fills up.
  if (!current().armed || stream == stdout || stream == stderr) return std::fwrite(bytes, 1, count, stream);
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  const int fd = ::fileno(stream);
  const std::size_t allowed = writable(fd, count);
  const std::size_t n = allowed == 0 ? 0 : std::fwrite(bytes, 1, allowed, stream);
  wrote(fd, static_cast<ssize_t>(n));
  // Set only when the budget cut the request; if the host itself fell short, its own errno stands.
  if (n < count && allowed < count) errno = ENOSPC;
  return n;
}

bool stream_readable(std::FILE* stream, std::size_t count) {
  if (!current().armed) return true;
  const std::lock_guard<std::recursive_mutex> held(armed_lock());
  const int fd = ::fileno(stream);
  // Part of the count is not enough: with 4 bytes left, asking for 10 fails and charges nothing.
  if (readable(fd, count) < count) {
    errno = EIO;
    return false;
  }
  // The full count is charged in advance, because no bytes are read here.
  was_read(fd, static_cast<ssize_t>(count));
  return true;
}

}  // namespace win::faults
