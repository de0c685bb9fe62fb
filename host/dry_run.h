// --dry-run of create, update and refresh: what the run would do, asked as
// status asks (the library's flows on the described machine, without
// loading the library), nothing written, not even PELCOR.log. Each answers
// the exit status: 0, or 1 where the run would leave lines out or fail.
#pragma once

// create: the build list as the reader takes it (each file with its source),
// the lines it leaves out with why, and the image's size.
int dry_run_create(const char* setup_dir, bool json);

// update: the file of the image it replaces and whether that stays in place.
int dry_run_update(const char* file, bool json);

// refresh: what status finds, and whether it would go in place, run a full
// build or do nothing (in status.cpp, beside status's lines).
int dry_run_refresh(const char* setup_dir, bool json);
