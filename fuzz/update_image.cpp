// The image reader with the replacement and the insertion, fed crafted
// images (seeded with small images the builder makes, see image_seeds): a
// change that reports success leaves an image the consistency check accepts;
// one that does not leaves the image byte for byte; no temporary image stays.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "images.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto files = fuzz::image_sources();
  files.merge(fuzz::change_sources());
  fuzz::make_machine(files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::change_and_check(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
