// A failed run told in a few lines: the library's messages of the step that
// failed, not the whole run's, and where the whole log is.
#pragma once

#include <cstddef>
#include <optional>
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

// The home directory as the home component answers it on the machine (no
// trailing backslash; empty when it answers none).
std::string home_directory();

// Where the whole log of the run is: the home's PELCOR.log by its name on the
// machine and its host path, e.g. "C:\DR\PELCOR.log (/home/me/demo/c/DR/PELCOR.log)".
std::string log_place();

// Why a build in this home cannot even begin when the home has no template
// list: "not a pelcor home: no ZVList.txt in C:\DR (host folder)", with the
// hint that makes one; nothing when the home holds one.
std::optional<std::string> not_a_home();

// Tells on standard error that `command` failed and why: the lines of
// `reason` under "pelcor: COMMAND failed:" (a single line beside it), then
// where the whole log is, unless `log` is false.
void tell_failure(const char* command, const std::vector<std::string>& reason, bool log = true);
