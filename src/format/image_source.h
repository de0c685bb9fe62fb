// Reading an image through a plain byte reader, so that the same decoding
// serves the library (over the Windows layer's descriptors, see
// iso/machine_image.h) and the host program's offline commands (over a host
// file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to `length` bytes at byte `offset` of the image into `destination`.
// Answers the number of bytes read (fewer at the image's end), or -1 when the
// read failed.
using image_reader =
    std::function<std::int64_t(std::uint64_t offset, std::uint8_t* destination, std::size_t length)>;

// A reader over `inner` that reads `block` bytes at a time (at multiples of
// `block`) and answers small reads from the last block it read: for an image
// that does not change while it is read, whose records are read one sector at
// a time.
image_reader block_reader(image_reader inner, std::size_t block);
