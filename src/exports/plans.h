// The dry runs of the host program: what an update, a build or a refresh
// would do, asked as status asks, in a run of its own that writes nothing on
// the machine and logs nothing. Like status, these are commands of the host
// program, not exports.
#pragma once

#include "update/plan.h"

// What UpdateIsoImage(file) would do now.
update_plan ask_update_plan(const char* file);
