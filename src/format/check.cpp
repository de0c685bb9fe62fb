// The offline consistency check of an image: the image walk, asked for its
// findings alone.
#include "format/check.h"

#include <new>

#include "format/image_walk.h"

std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes) {
  try {
    image_walk walk(read, image_bytes, nullptr);
    walk_image(walk);
    return std::move(walk.lines);
  } catch (const std::bad_alloc&) {
    return {"check: out of memory"};
  }
}
