// The frame's services, which every floor may use: the diagnostic log, the
// home directory and the version value.
#pragma once

#include <string>

#include "base/conventions.h"

// Echoes the message to standard output and appends it, with one line feed, to
// PELCOR.log in the home directory. The first call of the process asks the
// home directory and creates the log there afresh; the log stays there.
// Messages longer than 1022 characters are cut.
int dr_log(const char* format, ...) PRINTF_FORMAT(1, 2);

// While a sink is set, every message is handed to it (its first 1022
// characters) instead of going to standard output and PELCOR.log, so that a
// question asked of the machine leaves the home as it was; nullptr gives the
// messages back to the log.
void divert_log(void (*sink)(const char* message));

// The home directory followed by a backslash; every name in the home directory
// is formed from it. The roof fixes it at the beginning of each run (the
// entry point's first).
extern std::string work_dir;

// The product home directory as the home component answers it (no trailing
// backslash; empty when it answers nothing).
std::string ask_home_directory();

// The version value: the first call of the process fixes it to `value`;
// every call answers it.
int version_value_of(int value);

// True when the stored operating-system version is 4 or more (Windows 2000).
bool uses_w2k_layout();

// Puts the frame back in its state at load: log not yet created, work_dir
// empty, version value not yet set. The loadable library gets this for free by
// being loaded; the statically linked tests call it between cases.
void reset_frame_state();

// Puts the version value back in its state at load (not yet set, 0).
void reset_version_value();
