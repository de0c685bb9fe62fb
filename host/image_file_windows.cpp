// An image file read on Windows: the runtime's descriptor, read at offsets
// through the platform layer's positioned reads.
#include "image_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/copy.h"

host_image::~host_image() {
  if (fd != -1) ::_close(fd);
}

image_reader host_image::reader() const {
  const int file = fd;
  return [file](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    return win::read_range(file, static_cast<std::int64_t>(offset), destination, length);
  };
}

bool open_host_image(const std::string& path, host_image& image, std::string& error) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct _stati64 status {};
  if (::_fstati64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    error = path + " is not a regular file";
    ::_close(fd);
    return false;
  }
  image.fd = fd;
  image.bytes = static_cast<std::uint64_t>(status.st_size);
  return true;
}
