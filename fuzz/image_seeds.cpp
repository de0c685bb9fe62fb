// Writes the seed images of the update_image target into a folder: small
// images the builder makes, each holding \I386\ACPI.SYS, with and without
// further directories and files.
#include <cstdio>

#include "fuzz_machine.h"
#include "images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fuzz::fs::path out = argv[1];
  fuzz::make_machine(fuzz::image_sources());
  for (const auto& [name, bytes] : fuzz::builder_images()) fuzz::write_bytes(out / name, bytes);
  return 0;
}
