// The home's run lock: one byte of PELCOR.LCK, locked through this run's handle.
#include "frame/run_lock.h"

#include <algorithm>

#include "frame/frame.h"
#include "platform/win32.h"

namespace {

// How often a waiting run asks for the lock again.
constexpr win::DWORD retry_ms = 50;

// How many runs of this process hold the lock: the outermost holds the
// handle, the runs inside it share it.
int holders = 0;

// The build list is a file of the home's runs and no other's, made and
// deleted by one run: one there when a run begins was left by a run that
// did not end (an update killed part way). No run carries it out, and none
// leaves it behind: it goes, as create and update replace theirs.
void remove_stale_list(const std::string& home, const char* routine) {
  const std::string list = home + "\\list.txt";
  win::stat_t there{};
  if (win::_stat(list.c_str(), &there) != 0 || (there.st_mode & win::_S_IFMT) != win::_S_IFREG) return;
  if (win::remove_stale_name(list.c_str()))
    dr_log("%s: removed %s, a build list left by a run that did not end.\r\n", routine, list.c_str());
}

}  // namespace

run_lock::~run_lock() {
  if (!held()) return;
  --holders;
  if (file_) win::UnlockFile(file_.get(), 0, 0, 1, 0);
}

step_result run_lock::take(const std::string& home, const char* routine) {
  if (held()) return std::nullopt;
  if (holders > 0) {
    nested_ = true;
    ++holders;
    return std::nullopt;
  }
  const std::string path = home + "\\PELCOR.LCK";
  // Opened where it stands, never through a link, and only a file: a pipe is
  // not waited on, a folder or a device is not locked in its place. Two runs
  // may make it at once: the one that finds it made opens it.
  for (int attempt = 0; attempt < 2 && !file_; ++attempt)
    file_.reset(win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                 win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                 win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file_) {
    const win::DWORD error = win::GetLastError();
    // No folder for the lock is no folder for anything the run writes.
    if (error == win::ERROR_PATH_NOT_FOUND) return std::nullopt;
    return on_standard_error("%s: %s is in the way of the run lock of %s and was left as it is (a folder, a pipe, "
                             "a device, a link, or a read-only or open file); no run can change the image until "
                             "it is removed. Error : [%d]\n",
                             routine, path.c_str(), home.c_str(), static_cast<int>(error));
  }

  const win::DWORD wait = win::run_wait_milliseconds(run_wait_usual_ms);
  const win::DWORD began = win::GetTickCount();
  bool told = false;
  while (!win::LockFile(file_.get(), 0, 0, 1, 0)) {
    const win::DWORD error = win::GetLastError();
    if (error != win::ERROR_LOCK_VIOLATION) {
      file_.close();
      return on_standard_error("%s: the run lock %s could not be taken, nothing was changed. Error : [%d]\n",
                               routine, path.c_str(), static_cast<int>(error));
    }
    const win::DWORD waited = win::GetTickCount() - began;
    if (waited >= wait) {
      file_.close();
      return on_standard_error(
          "%s: another run is under way in %s and did not end within %.1f seconds; nothing was changed.\n", routine,
          home.c_str(), wait / 1000.0);
    }
    if (!told) {
      dr_log("%s: another run is under way in %s; waiting up to %.1f seconds for it to end.\r\n", routine,
             home.c_str(), wait / 1000.0);
      told = true;
    }
    win::Sleep(std::min(retry_ms, wait - waited));
  }
  ++holders;
  remove_stale_list(home, routine);
  return std::nullopt;
}

bool unless_another_run(const std::string& home, const std::function<void()>& make) {
  if (holders > 0) {
    make();
    return true;
  }
  // No lock file: no run has held it yet. Opened as take opens it, never
  // through a link and only a file.
  const owned_handle file(win::CreateFileA((home + "\\PELCOR.LCK").c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                           win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const bool locked = file && win::LockFile(file.get(), 0, 0, 1, 0);
  if (file && !locked && win::GetLastError() == win::ERROR_LOCK_VIOLATION) return false;
  make();
  if (locked) win::UnlockFile(file.get(), 0, 0, 1, 0);
  return true;
}

bool run_lock_taken(const std::string& home) {
  if (holders > 0) return false;
  const owned_handle file(win::CreateFileA((home + "\\PELCOR.LCK").c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                           win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  if (win::LockFile(file.get(), 0, 0, 1, 0)) {
    win::UnlockFile(file.get(), 0, 0, 1, 0);
    return false;
  }
  return win::GetLastError() == win::ERROR_LOCK_VIOLATION;
}

void report_refusal(const abandoned& refusal) {
  // Standard error as well: a refused run changed nothing, and says why even
  // when its messages are kept off standard output.
  if (refusal.on_standard_error) win::fprintf(win::standard_error(), "%s", refusal.message.c_str());
  dr_log("%s", refusal.message.c_str());
}
