// Injected faults of the platform layer, for tests: a disk that fills up after
// a number of bytes, a medium whose reads fail with an I/O error, renames that
// are refused. Nothing in the library arms them (no machine description key,
// no export); tests do, through this header. Disarmed, each hook costs one
// test of a flag.
//
// The hooks stand where the layer reaches the host's files, with the host
// calls' meaning: a refused write fails with ENOSPC, a refused read with EIO,
// a refused rename with EACCES.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win::faults {

struct plan {
  // Bytes that may still be written before the disk is full; from then on
  // every write fails. No limit when absent.
  std::optional<std::uint64_t> write_budget;
  // Bytes that may still be read before every read fails with an I/O error.
  std::optional<std::uint64_t> read_budget;
  // Renames that still succeed before every further one is refused.
  std::optional<std::uint64_t> rename_budget;
  // Host files whose every read fails with an I/O error (a bad sector under
  // them); they open as usual.
  std::vector<std::string> unreadable;
  // Host names whose file, whichever stands there when it is read (one made
  // after arming too), fails every read: a bad sector under the file a step
  // is about to create.
  std::vector<std::string> unreadable_names;
  // Host files no fault touches, as if they lived on another disk (a test
  // spares the log, so that it can say why a step failed).
  std::vector<std::string> spared;
  // Called with the target after each rename that succeeded: a test sees
  // every whole version a file is replaced by.
  std::function<void(const char* target)> after_rename;
  // Called before each flush of a file to the disk (_commit), while the step
  // that wrote it holds it: a test changes what stands at a name then.
  std::function<void()> before_flush;
  // Called with the Windows name of each file about to be created (an open
  // with _O_CREAT), before the name is looked at: a test plants a link at
  // the name in the moment between a step's clearing of it and its creation.
  std::function<void(const char* name)> before_create;
};

// What went through the hooks since arming: a clean run's tally tells a sweep
// where its fault points are.
struct tally {
  std::uint64_t bytes_written = 0;
  std::uint64_t writes = 0;  // write calls that put bytes on disk
  std::uint64_t bytes_read = 0;
  std::uint64_t reads = 0;
  std::uint64_t renames = 0;
  std::vector<std::uint64_t> write_starts;  // bytes written before each write call
  // Bytes read before each read call; a run of one-byte reads of one file
  // (a text stream read character by character) counts as one call.
  std::vector<std::uint64_t> read_starts;
};

// Arms the plan (replacing any other) and starts a new tally.
void arm(const plan& p);
// Removes every fault; the tally stays readable.
void disarm();
const tally& counted();

// ---- Hooks ------------------------------------------------------------------

ssize_t write(int fd, const void* bytes, std::size_t count);
ssize_t read(int fd, void* bytes, std::size_t count);
ssize_t pread(int fd, void* bytes, std::size_t count, off_t offset);
ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset);
// copy_file_range(2) at explicit offsets, which it advances; armed, a read and
// a write of at most 1 MiB through the budgets, as the kernel's copy would
// fill the disk or meet the bad sector.
ssize_t copy_file_range(int from, off_t* from_offset, int to, off_t* to_offset, std::size_t count);
// rename(2), or renameat2 with RENAME_NOREPLACE when `no_replace`.
int rename(const char* from, const char* to, bool no_replace = false);
// fsync(2), after the plan's before_flush.
int fsync(int fd);
// The plan's before_create, when it has one; true when it ran.
bool before_create(const char* name);
// fwrite of bytes to a host stream; fewer than `count` with errno ENOSPC when
// the disk fills up.
std::size_t fwrite(const void* bytes, std::size_t count, std::FILE* stream);
// False (errno EIO) when reading `count` bytes of the host stream fails now.
bool stream_readable(std::FILE* stream, std::size_t count);

}  // namespace win::faults
