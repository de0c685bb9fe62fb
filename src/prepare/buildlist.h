// Build list generation: the template list ZVList.txt becomes the build list
// list.txt, every file line with its full source path.
#pragma once

#include <string>
#include <vector>

// Writes work_dir + "list.txt" from the template list, with `argument` (the
// Windows setup source, its \I386 directory) as the prefix of the setup
// sections. True only when the template was read to its end, every line was
// written and the build list was closed without error; a build list that was
// not written whole is deleted, so nothing is built from it.
bool ReplaceFilePath(const char* argument, const char* template_path);

// The lines ReplaceFilePath would write to the build list, in order and
// without their line ends, into `lines`; nothing is written, the drivers the
// template list names are marked as ReplaceFilePath marks them. False
// (logged) when the template list could not be read whole.
bool build_list_lines(const char* argument, const char* template_path, std::vector<std::string>& lines);
