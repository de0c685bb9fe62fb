// What an update of one file would do, told without doing it: the image it
// changes, the file of the image it replaces and whether that stays in place,
// or why the update would be refused. Read through the layer as the update
// reads, writing nothing, logging nothing.
#pragma once

#include <cstdint>
#include <string>

struct update_plan {
  // Why the update would change nothing.
  enum class refusal {
    none,
    source_missing,   // the local file is not there, or cannot be opened
    source_unusable,  // a folder, a pipe or a device
    too_large,        // larger than an image can hold
    not_iso_name,     // its name is no ISO 9660 name, so no file of the image has it
    no_image,         // there is no image to update
    damaged_image,    // the reader refuses the image
    not_in_image,     // the image's \I386 holds no file of that name
  };
  std::string source;      // the local file as given
  std::string image;       // the image's name on the machine, e.g. C:\DR\KAVRY.ISO
  std::string image_path;  // the file it replaces, e.g. \I386\HAL.DLL
  refusal refused = refusal::none;
  std::string why;         // the refusal in words, naming what it is about
  std::int64_t new_size = -1;
  std::uint32_t old_size = 0;
  // The sectors the file grows by: everything behind it moves on by as much.
  // 0: the new content takes the file's own sectors and nothing moves.
  std::uint32_t grows_by = 0;
};

// What UpdateIsoImage(source) would do now, in a run that has fixed work_dir.
update_plan plan_update(const std::string& source);
