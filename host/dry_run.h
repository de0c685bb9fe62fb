// --dry-run of create, update and refresh: what the run would do, asked as
// status asks (the library's flows on the described machine, without
// loading the library), nothing written, not even PELCOR.log. Each answers
// the exit status: 0, or 1 where the run would leave lines out or fail.
#pragma once

int dry_run_update(const char* file, bool json);
