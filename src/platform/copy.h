// Copying between two open descriptors of the C runtime without passing every
// byte through the caller: the host kernel's copy where it applies, else
// large reads and writes. On Windows the same is a loop of _read and _write.
#pragma once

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

}  // namespace win
