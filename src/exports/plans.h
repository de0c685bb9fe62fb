// The dry runs of the host program: what an update, a build or a refresh
// would do, asked as status asks, each in a run of its own that writes
// nothing on the machine and logs nothing. Like status, these are commands of
// the host program, not exports; the host's entry points load the machine
// first, as status's do.
#pragma once

#include "status/status.h"
#include "update/plan.h"

// What UpdateIsoImage(file) would do now (see plan_update).
update_plan machine_update_plan(const char* file);

// What CreateIsoImage(argument) would build now (see plan_build).
build_plan machine_build_plan(const char* argument);
