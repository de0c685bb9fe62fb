// Writing a file beside its place and moving it in, checked by the file held.
#include "iso/staged_file.h"

#include <utility>

#include "frame/frame.h"
#include "iso/machine_image.h"

staged_file::staged_file(std::string temporary) : temporary_(std::move(temporary)) {}

staged_file::~staged_file() { abandon(); }

bool staged_file::create() {
  in_the_way_ = false;
  // A new file of this run's or none: what stands at the name (a file an
  // earlier run left, a link) goes first; a folder, a pipe or a device stays.
  if (!win::remove_stale_name(temporary_.c_str())) {
    in_the_way_ = true;
    return false;
  }
  fd_.reset(win::_open(temporary_.c_str(), win::_O_RDWR | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                       win::_S_IREAD | win::_S_IWRITE));
  if (!fd_) return false;
  created_ = true;
  if (!win::descriptor_identity(fd_.get(), &identity_)) {
    // A file that cannot be told from another is never moved into place.
    const win::DWORD code = win::GetLastError();
    abandon();
    win::SetLastError(code);
    return false;
  }
  return true;
}

step_result staged_file::flush(const char* routine) {
  if (win::_commit(fd_.get()) != 0)
    return logged("%s: couldn't write %s through to the disk. Error : [%d]\r\n", routine, temporary_.c_str(),
                  static_cast<int>(win::GetLastError()));
  return std::nullopt;
}

bool staged_file::consistent(const char* routine, const std::vector<std::string>& kept, bool no_image_in_place) {
  return check_image_descriptor(fd_.get(), temporary_, routine, kept, no_image_in_place);
}

bool staged_file::names_own_file() const {
  win::FileIdentity standing;
  return created_ && win::entry_identity(temporary_.c_str(), &standing) && standing == identity_;
}

step_result staged_file::move_into_place(const std::string& place, const char* routine) {
  // Windows renames no file that is open; the close also reports the last
  // writes that failed.
  if (!fd_.close())
    return logged("%s: closing %s failed. Error : [%d]\r\n", routine, temporary_.c_str(),
                  static_cast<int>(win::GetLastError()));
  if (!names_own_file())
    return logged("%s: %s is no longer the file this run wrote; it does not replace %s.\r\n", routine,
                  temporary_.c_str(), place.c_str());
  // One rename replaces the old file: at every moment the place holds
  // either the old file or the new one.
  if (!win::MoveFileExA(temporary_.c_str(), place.c_str(), win::MOVEFILE_REPLACE_EXISTING))
    return logged("%s: MoveFileEx([%s], [%s]) failed. Error : [%d]\r\n", routine, temporary_.c_str(),
                  place.c_str(), static_cast<int>(win::GetLastError()));
  moved_ = true;
  return std::nullopt;
}

void staged_file::abandon() {
  // Closed first: an open file is not removed on Windows.
  fd_.close();
  if (!created_ || moved_) return;
  const win::DWORD code = win::GetLastError();
  if (names_own_file()) win::DeleteFileA(temporary_.c_str());
  created_ = false;
  win::SetLastError(code);
}
