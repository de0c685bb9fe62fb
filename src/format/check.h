// The offline consistency check of an image: descriptors, path tables,
// directory extents and the boot catalog, read without the file data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/image_source.h"

// Every inconsistency found, one line each (no line end); empty when the image
// is consistent. `image_bytes` is the image's size in bytes.
std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes);
