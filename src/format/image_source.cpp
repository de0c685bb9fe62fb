// A byte reader that answers small reads from the last block it read.
#include "format/image_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>


image_reader block_reader(image_reader inner, std::size_t block) {
  struct cached {
    std::vector<std::uint8_t> bytes;
    std::uint64_t start = 0;
    bool valid = false;
  };
  auto last = std::make_shared<cached>();
  return [inner = std::move(inner), block, last](std::uint64_t offset, std::uint8_t* destination,
                                                 std::size_t length) -> std::int64_t {
    if (length >= block) return inner(offset, destination, length);
    const std::uint64_t start = offset - offset % block;
    if (!last->valid || last->start != start) {
      last->bytes.resize(block);
      const std::int64_t got = inner(start, last->bytes.data(), block);
      if (got < 0) {
        last->valid = false;
        return -1;
      }
      last->bytes.resize(static_cast<std::size_t>(got));
      last->start = start;
      last->valid = true;
    }
    const std::size_t at = static_cast<std::size_t>(offset - start);
    // A read that runs on past a whole block is read as it was asked for;
    // past a short one, the image ends within it.
    if (at + length > block && last->bytes.size() == block) return inner(offset, destination, length);
    const std::size_t have = at < last->bytes.size() ? std::min(length, last->bytes.size() - at) : 0;
    if (have > 0) std::memcpy(destination, last->bytes.data() + at, have);
    return static_cast<std::int64_t>(have);
  };
}
