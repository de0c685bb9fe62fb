// Small images the builder makes, for the targets that change images: the
// sources they are built from and the images themselves.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

// Files the machine must hold (paths below its folder) for `builder_images`.
std::map<std::string, std::string> image_sources();

// Builds each seed image on the machine and answers its name and bytes; every
// one holds \I386\ACPI.SYS. Aborts when one cannot be built.
std::vector<std::pair<std::string, std::string>> builder_images();

// Replaces \I386\ACPI.SYS of the image (as UpdateIsoImage does) and, from the
// same image, inserts \I386\ADDED.TXT behind it; requires of each that a
// success leaves an image the consistency check accepts, a failure the
// machine's files as they were, and neither a REWRITE.001.
void change_and_check(const std::string& image);

// What `change_and_check` needs on the machine besides `image_sources`.
std::map<std::string, std::string> change_sources();

}  // namespace fuzz
