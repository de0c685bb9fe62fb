// The offline commands of the host program: they read an image file of this
// host, without the library.
#pragma once

#include <string>

// check IMAGE: one line per inconsistency of the file at `path` on standard
// output, each naming the file (with `json`, one JSON document); the exit
// status (0 consistent, 1 not, 3 the file cannot be read).
int check_image_file(const std::string& path, bool json);

// ls IMAGE: each entry's extent, size and path, and the boot catalog's entry
// (with `json`, one JSON document); the exit status (0 listed, 1 refused, 3
// the file cannot be read).
int list_image_file(const std::string& path, bool json);
