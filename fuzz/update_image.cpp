// The image reader with the replacement and the insertion, fed crafted images
// (mutations of small images the builder makes): a change that reports
// success leaves an image the consistency check accepts; one that does not
// leaves the image byte for byte; no temporary image stays behind.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "pelcor.h"

namespace {

const std::string new_file = "the new driver, longer than the one it replaces " + std::string(3000, 'n');

void require_outcome(bool changed, const fuzz::tree& before, const char* run) {
  fuzz::require(!fuzz::fs::exists(fuzz::home() / "REWRITE.001"), std::string(run) + " left REWRITE.001");
  // Every update takes a fresh partition snapshot first.
  if (!changed) {
    fuzz::require_unchanged(before, {"c/DR/partinfo.ppp", "c/DR/list.txt"}, run);
    return;
  }
  fuzz::require_unchanged(before, {"c/DR/KAVRY.ISO", "c/DR/partinfo.ppp", "c/DR/list.txt"}, run);
  fuzz::require_consistent_image(fuzz::home() / "KAVRY.ISO", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"c/DR/boot.img", std::string(2048, '\xEB')},
                      {"c/NEW/ACPI.SYS", new_file},
                      {"c/NEW/ADDED.TXT", std::string(2500, 'i')}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);

  fuzz::write_bytes(fuzz::home() / "KAVRY.ISO", image);
  fuzz::fresh_run();
  fuzz::tree before = fuzz::files_now();
  const int replaced = UpdateIsoImage("C:\\NEW\\ACPI.SYS");
  fuzz::require(!fuzz::fs::exists(fuzz::home() / "list.txt"), "the update's build list is left");
  require_outcome(replaced == 1, before, "the replacement");

  fuzz::write_bytes(fuzz::home() / "KAVRY.ISO", image);
  fuzz::write_bytes(fuzz::home() / "list.txt",
                    "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\ACPI.SYS\r\n"
                    "boot_image=C:\\DR\\boot.img\r\nfile=C:\\NEW\\ADDED.TXT,\\I386\r\n");
  fuzz::fresh_run();
  add_dir("\\", 1);
  before = fuzz::files_now();
  const cfg_outcome inserted = parse_cfg("C:\\DR\\list.txt");
  require_outcome(inserted == cfg_outcome::image_changed, before, "the insertion");
  return 0;
}
