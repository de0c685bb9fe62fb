// An image file of the host read through the library's byte reader, for the
// offline commands that look into an image without loading the library.
#pragma once

#include <cstdint>
#include <string>

#include "format/image_source.h"

struct host_image {
  int fd = -1;
  std::uint64_t bytes = 0;

  host_image() = default;
  host_image(const host_image&) = delete;
  host_image& operator=(const host_image&) = delete;
  ~host_image();

  // Reads with pread: the reader keeps no file position of its own.
  image_reader reader() const;
};

// Opens the regular file at `path` for reading. False, with the reason in
// `error`, when it is missing, not a regular file or cannot be opened.
bool open_host_image(const std::string& path, host_image& image, std::string& error);
