// An image file read on Windows: the runtime's descriptor, read at offsets
// with ReadFile on its handle (the reader keeps no file position of its own).
#include "image_file.h"
#include "library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


host_image::~host_image() {
  if (fd != -1) ::_close(fd);
}

image_reader host_image::reader() const {
  const int file = fd;
  return [file](std::uint64_t offset, std::uint8_t* destination, std::size_t length) -> std::int64_t {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file));
    // A stop asked (Ctrl-C, SIGTERM) ends the reading as a failing disk would.
    if (stop_signal() != 0) return -1;
    std::size_t done = 0;
    while (done < length) {
      const std::uint64_t at = offset + done;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1 << 20));
      DWORD got = 0;
      if (!::ReadFile(handle, destination + done, want, &got, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return static_cast<std::int64_t>(done);
  };
}

bool open_host_image(const std::string& path, host_image& image, std::string& error) {
  // The runtime refuses to open a folder with "Permission denied", which
  // would send a person looking for rights: a folder is told as on Linux.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = path + " is not a regular file";
    return false;
  }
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
