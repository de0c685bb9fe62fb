// The build list generation, fed any template list: the template stays as
// it was; when the build list is made it can be read back, and when it is
// not, no build list is left.
#include <cstdint>
#include <string>

#include "frame/frame.h"
#include "fuzz_machine.h"
#include "iso/builder.h"
#include "update/update.h"
#include "iso/model.h"
#include "prepare/buildlist.h"
#include "prepare/prepare_test.h"
#include "prepare/scsi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"c/WINNT/system32/drivers/aic78xx.sys", "driver"}, {"c/DR/boot.img", "boot"}},
                     prepare_test::scsi_ports({"atapi", "aic78xx"}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(fuzz::home() / "ZVList.txt", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::fs::remove(fuzz::home() / "list.txt");
  fuzz::fresh_run();
  discover_scsi_drivers();
  const fuzz::tree before = fuzz::files_now();

  const bool made = ReplaceFilePath("D:\\I386", "C:\\DR\\ZVList.txt");
  fuzz::require_unchanged(before, {"c/DR/list.txt"}, "the build list generation");
  fuzz::require(made == fuzz::fs::exists(fuzz::home() / "list.txt"),
                made ? "a build list reported made is missing" : "a build list reported not made is left");
  if (made) {
    // What the generation wrote, the reader reads without harm.
    clear_image_model();
    add_dir("\\", 1);
    static_cast<void>(parse_cfg("C:\\DR\\list.txt", change_image));
  }
  return 0;
}
