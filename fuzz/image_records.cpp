// The image reader with the replacement and the insertion, fed images the
// builder makes with their records changed: the input picks an image and
// patches bytes of its volume descriptors, boot catalog, path tables and
// directory records (everything from sector 16 up to the boot image's data),
// where random changes to a whole image rarely land.
//
// Input: one byte choosing the image, then patches of three bytes each: an
// offset into the records (16 bits, little-endian, taken modulo their size)
// and the new byte.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/byteorder.h"
#include "fuzz_machine.h"
#include "images.h"

namespace {

struct record_image {
  std::string bytes;
  std::size_t records_start = 16 * 2048;
  std::size_t records_end = 0;  // the first sector of file data
};

std::vector<record_image> images;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto files = fuzz::image_sources();
  files.merge(fuzz::change_sources());
  fuzz::make_machine(files);
  for (auto& [name, bytes] : fuzz::builder_images()) {
    record_image image;
    image.bytes = bytes;
    // The records end where the boot image's data (all 0xEB) begins.
    image.records_end = bytes.size();
    for (std::size_t sector = 17; sector * 2048 < bytes.size(); ++sector) {
      if (bytes.compare(sector * 2048, 16, std::string(16, '\xEB')) == 0) {
        image.records_end = sector * 2048;
        break;
      }
    }
    images.push_back(std::move(image));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const record_image& base = images[data[0] % images.size()];
  std::string image = base.bytes;
  const std::size_t span = base.records_end - base.records_start;
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    const std::size_t offset = base.records_start + get_u16_le(data + at) % span;
    image[offset] = static_cast<char>(data[at + 2]);
  }
  fuzz::change_and_check(image);
  return 0;
}
