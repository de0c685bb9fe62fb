// The C runtime's file status, as the Windows runtime tells files, pipes,
// devices and folders apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/layer.h"

// The runtime's stat_t has a member st_mtime; the host's macro of that name goes.
#undef st_mtime

namespace win {

using namespace layer;

int _stat(const char* name, stat_t* status) {
  auto r = resolve(name);
  if (!r) {
    set_errno_for(GetLastError());
    return -1;
  }
  if (!r->exists) {
    crt_fail(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  if (status != nullptr) {
    status->st_size = static_cast<std::int64_t>(r->st.st_size);
    if (r->kind != Kind::file && S_ISBLK(r->st.st_mode)) {
      int fd = ::open(r->host.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        status->st_size = size_of(fd);
        ::close(fd);
      }
    }
    // A raw volume or disk is a file of the description when it is an image
    // file or a block device; among the host's own entries only regular
    // files are files. Pipes and sockets are pipes and other devices are
    // devices, as the Windows runtime tells them apart.
    std::uint16_t mode = _S_IFREG;
    if (S_ISDIR(r->st.st_mode))
      mode = _S_IFDIR;
    else if (waits_for_a_peer(r->st.st_mode))
      mode = _S_IFIFO;
    else if (r->kind == Kind::file ? !S_ISREG(r->st.st_mode) : !holds_sectors(r->st.st_mode))
      mode = _S_IFCHR;
    mode |= _S_IREAD;
    if (!read_only(r->st)) mode |= _S_IWRITE;
    status->st_mode = mode;
    status->st_mtime = static_cast<std::int64_t>(r->st.st_mtim.tv_sec);
  }
  return 0;
}

}  // namespace win
