// Copying between two open descriptors of the C runtime without passing every
// byte through the caller: the host kernel's copy where it applies, else
// large reads and writes. On Windows the same is a loop of _read and _write.
// And reading or writing at a given byte of a descriptor in one call, as an
// overlapped ReadFile or WriteFile at an offset does on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

// What stopped a copy before its length: nothing (the source ended or all was
// copied), a read of the source, or a write of the target.
enum class copy_fault { none, reading, writing };

// Copies up to `length` bytes of descriptor `from`, starting at byte
// `from_offset`, to descriptor `to` at byte `to_offset`; neither descriptor's
// file pointer moves. Both must be binary, `from` open for reading and `to`
// for writing (not appending). Answers the bytes copied; `*fault` says what
// stopped it, with the last error (and errno) set when something failed.
std::int64_t copy_range(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                        std::int64_t length, copy_fault* fault);

// Writes all `length` bytes at byte `offset` of descriptor `to` (binary, open
// for writing and not for appending); its file pointer does not move. False,
// with the last error (and errno) set, when they could not all be written:
// ERROR_DISK_FULL when the file system takes no more.
bool write_range(int to, std::int64_t offset, const void* bytes, std::size_t length);

// Reads up to `length` bytes from byte `offset` of descriptor `from` (binary,
// open for reading); its file pointer does not move. Answers the bytes read,
// fewer only where the file ends, or -1 with the last error (and errno) set.
std::int64_t read_range(int from, std::int64_t offset, void* bytes, std::size_t length);

}  // namespace win
