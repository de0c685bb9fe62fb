// The byte reader over a descriptor of the Windows layer.
#include "update/image_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/win32.h"

image_reader descriptor_reader(int fd) {
  return [fd](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    if (offset > static_cast<std::uint64_t>(LONG_MAX)) return -1;
    if (win::_lseek(fd, static_cast<long>(offset), SEEK_SET) != static_cast<long>(offset)) return -1;
    std::size_t done = 0;
    while (done < length) {
      // _read counts in unsigned int: large lengths take several calls.
      const unsigned int wanted = static_cast<unsigned int>(std::min<std::size_t>(length - done, 1u << 30));
      const int got = win::_read(fd, destination + done, wanted);
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
  };
}

std::int64_t descriptor_size(int fd) {
  const long end = win::_lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : end;
}
