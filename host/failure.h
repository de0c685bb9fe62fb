// A failed run told in a few lines: the library's messages of the step that
// failed, not the whole run's, and where the whole log is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A screenful: the most lines a failure's reason takes.
inline constexpr std::size_t reason_lines = 20;

// The messages of the step that failed, from the messages a run echoed
// (`echoed`, the library's standard output): from the last step that began
// to the end, without blank lines, at most `at_most` of them (the last ones).
// A step begins with one of the library's progress lines ("Enter
// CreateIsoImage()", "Start parse_cfg(...)", "Replacing ..."), which open
// each step of its flows.
std::vector<std::string> failed_step(const std::string& echoed, std::size_t at_most = reason_lines);

// Where the whole log of the run is: the home's PELCOR.log by its name on the
// machine and its host path, e.g. "C:\DR\PELCOR.log (/home/me/demo/c/DR/PELCOR.log)".
std::string log_place();
