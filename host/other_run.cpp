/*
 * Polls the run lock every 50 ms until it is free, the allowed wait has passed or a stop signal
 * comes. Without a home, or with the lock free at the first look, it returns true at once and
 * prints nothing.
 */
#include "other_run.h"

#include <cstdio>
#include <string>

#include "failure.h"
#include "frame/run_lock.h"
#include "library.h"
#include "platform/win32.h"

namespace {

// How often the lock is asked again, as the library's own wait asks it.
constexpr win::DWORD retry_ms = 50;

}  // namespace

bool wait_for_other_run(const char* command, bool quiet) {
  const std::string home = home_directory();
  if (home.empty() || !run_lock_taken(home)) return true;
  const win::DWORD wait = win::run_wait_milliseconds(run_wait_usual_ms);
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: %s: another run is under way in %s; waiting up to %.1f seconds for it to end\n",
               command, home.c_str(), wait / 1000.0);
  std::fflush(stderr);
  // Unsigned tick differences stay right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const win::DWORD began = win::GetTickCount();
  while (run_lock_taken(home)) {
    if (stop_signal() != 0) return false;
    const win::DWORD waited = win::GetTickCount() - began;
    if (waited >= wait) {
      std::fprintf(stderr,
                   "pelcor: %s: another run is under way in %s and did not end within %.1f seconds; nothing was "
                   "changed\n",
                   command, home.c_str(), wait / 1000.0);
      std::fflush(stderr);
      return false;
    }
    // The last sleep is cut to the time left, 20 ms rather than 50 when 20 remain; the return
    // above keeps the subtraction from wrapping.
    win::Sleep(retry_ms < wait - waited ? retry_ms : wait - waited);
  }
  if (!quiet) {
    std::fprintf(stderr, "pelcor: %s: the other run ended; this one goes on\n", command);
    std::fflush(stderr);
  }
  return true;
}
