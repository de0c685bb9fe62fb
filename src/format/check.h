// The offline consistency check of an image: descriptors, path tables,
// directory extents and the boot catalog, read without the file data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/image_source.h"

// The most nodes the reader keeps, directories and records together, and so
// the most the check walks: far more than a build can make (24576
// directories and 65536 files), yet a bound, so that a crafted image of tiny
// records cannot make the tree outgrow the memory.
inline constexpr std::size_t MAX_TREE_NODES = std::size_t{1} << 21;

// Every inconsistency found, one line each (no line end); empty when the image
// is consistent. `image_bytes` is the image's size in bytes.
std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes);
