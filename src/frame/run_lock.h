// One run at a time per home: a run that changes the image (a build, an
// update, an insertion, a refresh) holds the home's run lock for its whole
// length, so that no other run's files or image take the place of its own.
//
// The lock is a byte-range lock on PELCOR.LCK in the home, taken through a
// handle of the run's own: the system drops it when the handle goes, with the
// process however it ends (a SIGKILL included), so a lock is never left
// behind and the file itself is never removed. Status, check and ls take no
// lock.
#pragma once

#include <functional>
#include <string>

#include "base/outcome.h"
#include "platform/owners.h"

// How long a run waits for another run of its home to end before it is
// refused: a build of a large image on a slow disk takes about a minute, and
// a run started meanwhile should follow it rather than fail. The machine
// description's run_wait_ms shortens it for tests.
inline constexpr unsigned long run_wait_usual_ms = 60000;

class run_lock {
 public:
  run_lock() = default;
  ~run_lock();
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;

  // Takes the lock of `home` (no trailing backslash) for a run of `routine`,
  // waiting for another run to end. Nothing when it is held, or when the home
  // has no folder to hold it (the run then fails as it would have); else why
  // the run is refused, for the caller to report (report_refusal).
  // A run inside a run that holds it (a refresh running the whole creation
  // flow) holds it with the outer run: it neither waits for itself nor
  // gives it up when it ends.
  step_result take(const std::string& home, const char* routine);
  bool held() const { return file_.valid() || nested_; }

 private:
  owned_handle file_;
  bool nested_ = false;
};

// True when a run holds the lock of `home` now, so that a run that takes it
// would wait: asked without waiting and without making PELCOR.LCK, and
// nothing is held afterwards. False when no run holds it, and for the runs
// of this process, which hold it with the outer run.
bool run_lock_taken(const std::string& home);

// Tells why a run was refused: in the log, and on standard error.
void report_refusal(const abandoned& refusal);

// Runs `make` unless a run of another process holds the run lock of `home`,
// and answers whether it ran. While `make` runs, this process holds the lock
// (or its own run does), so that no run starts meanwhile: one that asks
// waits its turn. The library's load makes its log afresh this way, never
// under a run that is writing into it.
bool unless_another_run(const std::string& home, const std::function<void()>& make);
