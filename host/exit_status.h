// The host program's exit statuses and its one way to tell a failure.
#pragma once

#include <cstdio>
#include <string>

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
// An offline command's file could not be read: missing, a folder, unreadable.
inline constexpr int exit_unreadable = 3;
// A run stopped by a signal ends with 128 and the signal's number.
inline constexpr int exit_signalled = 128;

// A line on standard error after everything standard output holds so far.
inline void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "pelcor: %s\n", message.c_str());
}
