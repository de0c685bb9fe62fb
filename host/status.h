// The commands status and refresh, run on the described machine, and the
// report of the template list's lines a build leaves out.
#pragma once

// The exit statuses of status and refresh.
inline constexpr int exit_current = 0;
inline constexpr int exit_not_current = 1;
inline constexpr int exit_could_not_tell = 3;

// status SETUP_DIR: one line per finding, each saying what brings the image
// current, then a summary line (with `json`, one JSON document instead);
// the exit status (0 current, 1 not, 3 could not tell).
int run_status(const char* setup_dir, bool json);

// refresh SETUP_DIR: brings the image current as status says, in place or by
// a full build, then answers as status does. The library's messages come
// first; `messages_end` is called after the last of them.
int run_refresh(const char* setup_dir, bool json, void (*messages_end)());

// After a build: one line on standard error per line of the template list
// that the image does not hold, and why, then their count. Answers the
// number of such lines; -1 when the template list could not be read again.
int report_left_out(const char* setup_dir);

