// Is the recovery image current, and bringing it up to date: the template
// list read as creation reads it, compared with the image, and the changed
// files brought in by the updater in one pass. These are commands of the
// host program, not exports; like the exports, they wire the flows together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/refresh.h"

struct image_status {
  std::string image;              // the image's name on the machine, e.g. C:\DR\KAVRY.ISO
  std::vector<file_state> files;  // every listed file in the build list's order, then those not listed
  std::optional<std::string> fault;  // why nothing could be compared
  // The reading's own messages, which the log does not get; they tell what
  // lies behind a fault.
  std::vector<std::string> messages;

  int count(file_currency state) const;
  // Nothing to bring in and nothing missing: every listed file is in the
  // image with its source's bytes. Files not listed (inserted) do not count.
  bool current() const;
};

// Reads the template list in the home directory as the creation flow does
// (the same sections and file lines, the same SCSI drivers, the same name
// resolution; `argument` is the setup source, as for CreateIsoImage) and
// compares every file with the image (KAVRY.ISO, or CDBOOT.ISO when the home
// holds CDBOOT.INI). Runs no preparation step, writes nothing on the machine
// and logs nothing. Without `compare_bytes` only the sizes are compared, and
// files of the image's size are `same_size`, for refresh_image to compare.
image_status ask_image_status(const char* argument, bool compare_bytes = true);

// Brings every changed file into the image in one rewrite, logged as the
// single updates log it. `status` is what ask_image_status answered; on
// return it tells the image as it is afterwards (the files brought in, and
// those found the same, `same`). Nothing when the rewrite was done or not needed, else why the image
// is left as it was.
step_result refresh_image(image_status& status);
