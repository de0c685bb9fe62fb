// The ELF note that carries the library's version. A note is no symbol, so the
// library still exports its six functions and nothing else; it is loaded with
// the object (a PT_NOTE segment), so a host reads it from the very library it
// has loaded, and `readelf -n libpelcor.so` shows it in the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace version_note {

// The note's owner, zero-terminated as ELF notes name theirs, and its type
// among the owner's notes. The description is the version, zero-terminated.
inline constexpr char owner[] = "pelcor";
inline constexpr std::uint32_t type = 1;

// Owner and description are each padded to four bytes.
constexpr std::size_t padded(std::size_t size) { return (size + 3) / 4 * 4; }

}  // namespace version_note
