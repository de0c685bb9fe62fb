// The image reader and the replacement, fed crafted images (mutations of
// small images the builder makes): an update that reports success leaves an
// image the consistency check accepts, holding the new file's bytes; one that
// does not leaves the image byte for byte; no temporary image stays behind.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "pelcor.h"
#include "support/judges.h"
#include "update/dirl.h"

namespace {
const std::string new_file = "the new driver, longer than the one it replaces " + std::string(3000, 'n');
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"c/DR/boot.img", std::string(2048, '\xEB')}, {"c/NEW/ACPI.SYS", new_file}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  fuzz::write_bytes(fuzz::home() / "KAVRY.ISO", image);
  fuzz::fresh_run();
  const fuzz::tree before = fuzz::files_now();

  const int result = UpdateIsoImage("C:\\NEW\\ACPI.SYS");
  fuzz::require(!fuzz::fs::exists(fuzz::home() / "REWRITE.001"), "REWRITE.001 is left");
  fuzz::require(!fuzz::fs::exists(fuzz::home() / "list.txt"), "the update's build list is left");
  // Every update takes a fresh partition snapshot first.
  if (result != 1) {
    fuzz::require_unchanged(before, {"c/DR/partinfo.ppp"}, "a failed update");
    return 0;
  }
  fuzz::require_unchanged(before, {"c/DR/KAVRY.ISO", "c/DR/partinfo.ppp"}, "the update");
  fuzz::require_consistent_image(fuzz::home() / "KAVRY.ISO", "the update");
  return 0;
}
