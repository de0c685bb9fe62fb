// The offline consistency check of an image: descriptors, path tables,
// directory extents and the boot catalog, read without the file data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/image_source.h"

// What a finding tells. Most change what a reader reads (a length, a
// location, a record that hides another); some only say that a field lies
// outside what ECMA-119 allows while every reader reads the image the same
// (a date, a reserved flag, the volume sequence, the characters of a name).
// The tree is handed on with those of the second kind.
//
// A third kind says that the image would not boot or would not start setup
// (walk_boot_chain.cpp): it changes nothing a reader reads either, and the
// tree is handed on with it.
enum class check_kind { structure, field, boot };

// The words every boot finding begins with.
inline constexpr char BOOT_FINDING_PREFIX[] = "would not boot: ";

struct check_finding {
  std::string line;
  check_kind kind = check_kind::structure;
};

// Every finding with its kind, in the order check_image gives the lines.
std::vector<check_finding> check_image_findings(const image_reader& read, std::uint64_t image_bytes);

// Every inconsistency found, one line each (no line end); empty when the image
// is consistent. `image_bytes` is the image's size in bytes.
std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes);
