// Is the recovery image current? Every file the build list names compared
// with the image, and every changed one brought in by one rewrite of the
// image: one REWRITE.001, the relocations all grown and shrunk files need,
// one consistency check, one swap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/owners.h"
#include "update/update.h"

// A file the build list puts into the image.
struct listed_file {
  std::string image_path;  // "\I386\HAL.DLL"
  std::string source;      // its source, a name on the machine
  std::int64_t size = -1;  // the source's size as the build list reader found it; -1 unknown
};

// What the comparison found for one file.
enum class file_currency {
  same,            // the image holds the source's bytes
  changed,         // size or bytes differ
  source_missing,  // the source is not there
  source_unusable, // the source is there but no regular file the builder could read
  not_in_image,    // listed, but the image has no such file
  not_listed,      // in the image, but the build list does not name it (inserted)
  same_size,       // the size is the image's; the bytes are yet to be compared
  unreadable,      // the source or the image's copy could not be read to its end
};

struct file_state {
  file_currency state = file_currency::same;
  std::string image_path;
  std::string source;  // empty for a file not listed
};

// One line's word for a state ("changed", "source missing", ...).
const char* currency_word(file_currency state);

// Compares the image open on `image` with `listed` (in the build list's
// order), reading every source and the image's files once; writes nothing.
// `tree` gets the image's tree as the updater reads it.
// `states` gets the states of the listed files in their order, then the
// files of the image no line names, in the image's order. `refused` are
// listed files whose sources the builder would not take (missing, or no
// regular file): they are told as they are and count as listed.
// Without `compare_bytes` only the sizes are compared: a file of the image's
// size is then `same_size`, for the refresh to compare.
step_result compare_with_image(int image, const std::vector<listed_file>& listed,
                               const std::vector<file_state>& refused, std::vector<file_state>& states,
                               image_tree& tree, bool compare_bytes = true);

// The bytes of the file at `path` of the image on `image`, whose tree
// compare_with_image read; false when the image has no such file of at most
// `limit` bytes, or it cannot be read.
bool read_image_file(int image, const image_tree& tree, const std::string& path, std::string& bytes,
                     std::uint32_t limit);

// Writes into REWRITE.001 the image on `image` with every changed file of
// `states` holding the bytes of its source, in one pass, and swaps it in over
// `image_path`; `image` is closed before the swap. The files `same_size` are
// compared on the caller's thread while the image is copied on another, and
// replaced when their bytes differ. Every file replaced is `same` afterwards, and so is
// every `same_size` one; `replaced` counts those replaced. When nothing
// differs, nothing is written. A failure anywhere leaves the image as it was.
step_result refresh_files(owned_descriptor& image, const std::string& image_path, std::vector<file_state>& states,
                          int& replaced, rewrite_file& rewrite);
