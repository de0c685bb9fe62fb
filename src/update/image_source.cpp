// The byte reader over a descriptor of the Windows layer.
#include "update/image_source.h"

#include <climits>
#include <cstdio>

#include "platform/copy.h"
#include "platform/win32.h"

image_reader descriptor_reader(int fd) {
  return [fd](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    if (offset > static_cast<std::uint64_t>(LONG_MAX)) return -1;
    return win::read_range(fd, static_cast<std::int64_t>(offset), destination, length);
  };
}

std::int64_t descriptor_size(int fd) {
  const long end = win::_lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : end;
}
