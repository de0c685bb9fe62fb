#include "image_file.h"
#include "library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

host_image::~host_image() {
  if (fd != -1) ::close(fd);
}

image_reader host_image::reader() const {
  const int file = fd;
  return [file](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    // A stop asked (Ctrl-C, SIGTERM) ends the reading as a failing disk would.
    if (stop_signal() != 0) return -1;
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(file, destination + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
  };
}

bool open_host_image(const std::string& path, host_image& image, std::string& error) {
  // Without O_NONBLOCK the open of a named pipe waits for a writer; the
  // status read right after refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd == -1) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
    ::close(fd);
    return false;
  }
  image.fd = fd;
  image.bytes = static_cast<std::uint64_t>(status.st_size);
  return true;
}
