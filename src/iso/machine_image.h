// An image file on the machine: read through the Windows layer's
// descriptors, and checked before it takes the place of the last good image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/image_source.h"

// A reader of the file open for reading on `fd`, a descriptor of the Windows
// layer. It leaves the descriptor's file pointer where it is.
image_reader descriptor_reader(int fd);

// The size in bytes of the file open on `fd`, or -1 when it cannot be told.
// It moves the file pointer to the end.
std::int64_t descriptor_size(int fd);

// Checks the image at `path` (a name on the machine) and logs each
// inconsistency as "<routine>: <path>: <line>". True when the image is
// consistent; false, logged, when it is not or cannot be read.
[[nodiscard]] bool check_image_file(const std::string& path, const char* routine);

// The same check of the image open for reading on `fd`, the file a step
// holds; `path` is its name in the log. True also when the image's only
// findings are lines of `kept`: what a new image may keep of the image it
// replaces (fields outside the standard that every reader reads the same,
// and what already kept that image from booting), so that no build swaps a
// bootable image for one that would not boot. With `no_image_in_place` an
// image that would not boot is still better than none: true, logged.
[[nodiscard]] bool check_image_descriptor(int fd, const std::string& path, const char* routine,
                                          const std::vector<std::string>& kept = {},
                                          bool no_image_in_place = false);
