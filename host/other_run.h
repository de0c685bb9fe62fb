// A run that changes the image waits for another run of its home to end
// (the home's run lock) and says so, before the library is loaded: the
// person learns why nothing seems to happen, the progress line shows only
// this run's work, and a run that gives up leaves the other run's log alone.
#pragma once

// Nothing to wait for, or the other run ended: true. Told on standard error
// (also under --quiet), each on a line of its own: that the run waits, and
// when it gives up after the wait the machine allows (a minute), that
// nothing was changed; false then, and when a stop signal came meanwhile.
// That the other run ended and this one goes on is told unless `quiet`.
bool wait_for_other_run(const char* command, bool quiet);
