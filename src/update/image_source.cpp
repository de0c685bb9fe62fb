// The byte reader over a descriptor of the Windows layer.
#include "update/image_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/copy.h"
#include "platform/win32.h"

image_reader descriptor_reader(int fd) {
  return [fd](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    // The Windows layer seeks with a 32-bit long, so an offset beyond it fails here instead of
    // being cut to a wrong place.
    if (offset > static_cast<std::uint64_t>(LONG_MAX)) return -1;
    return win::read_range(fd, static_cast<std::int64_t>(offset), destination, length);
  };
}

// Keeps the last block read, so that runs of small reads within it cost one call of `inner`;
// `block` must not be zero.
image_reader block_reader(image_reader inner, std::size_t block) {
  struct cached {
    std::vector<std::uint8_t> bytes;
    std::uint64_t start = 0;
    bool valid = false;
  };
  // Shared, because copies of the returned reader then use one cached block, and the lambda, being
  // const, can still change it.
  auto last = std::make_shared<cached>();
  return [inner = std::move(inner), block, last](std::uint64_t offset, std::uint8_t* destination,
                                                 std::size_t length) -> std::int64_t {
    if (length >= block) return inner(offset, destination, length);
    // With a block of 2048, offset 5000 gives start 4096 and, below, at 904.
    const std::uint64_t start = offset - offset % block;
    if (!last->valid || last->start != start) {
      last->bytes.resize(block);
      const std::int64_t got = inner(start, last->bytes.data(), block);
      if (got < 0) {
        // The old block's bytes may already be overwritten, so it must not be served again.
        last->valid = false;
        return -1;
      }
      // A size below `block` marks where the image ends.
      last->bytes.resize(static_cast<std::size_t>(got));
      last->start = start;
      last->valid = true;
    }
    const std::size_t at = static_cast<std::size_t>(offset - start);
    // A read that runs on past a whole block is read as it was asked for;
    // past a short one, the image ends within it.
    if (at + length > block && last->bytes.size() == block) return inner(offset, destination, length);
    // Zero when the offset lies at or past the image's end.
    const std::size_t have = at < last->bytes.size() ? std::min(length, last->bytes.size() - at) : 0;
    if (have > 0) std::memcpy(destination, last->bytes.data() + at, have);
    return static_cast<std::int64_t>(have);
  };
}

std::int64_t descriptor_size(int fd) {
  const long end = win::_lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : end;
}
