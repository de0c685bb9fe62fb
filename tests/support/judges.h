// Independent judges of the images we write: isoinfo, xorriso, bsdtar and
// pycdlib must read them, and boot images must really boot under QEMU.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "format/image_source.h"

namespace pelcor_test {

// A file the image must hold: its path in the image ("/I386/ACPI.SYS") and bytes.
struct image_file {
  std::string iso_path;
  std::string bytes;
};

// The library's consistency check must find nothing, and every reader must
// read the image, list each file and extract it with its exact bytes.
// Extractions go under `work` (created).
void judge_image(const std::filesystem::path& image, const std::vector<image_file>& files,
                 const std::filesystem::path& work);

// A reader of image bytes held in memory; `bytes` must outlive it.
image_reader memory_reader(const std::string& bytes);

// What `isoinfo -l` lists of the image.
std::string iso_listing(const std::filesystem::path& image);

// Boots QEMU with `arguments` (its drives and boot order) and answers what
// reached the serial port, stopping as soon as `expected` is there or after
// `seconds`.
std::string boot_serial(const std::string& arguments, const std::string& expected,
                        const std::filesystem::path& work, int seconds = 60);

// Boots the CD image and expects the line on the serial port.
void expect_boot_banner(const std::filesystem::path& image, const std::string& line,
                        const std::filesystem::path& work);

}  // namespace pelcor_test
