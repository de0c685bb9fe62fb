// The build list reader, fed any list, through the layout and the writers:
// a list that builds leaves an image the consistency check accepts and
// changes no other file; one that does not build changes nothing.
#include <cstdint>
#include <string>

#include "frame/frame.h"
#include "fuzz_machine.h"
#include "iso/builder.h"
#include "update/update.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "prepare/create.h"

namespace {

fuzz::tree pristine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({
      {"c/DR/BOOT.IMG", std::string(2048, '\xEB')},
      {"c/DR/NTLDR", "loader"},
      {"c/DR/ACPI.SYS", std::string(5000, 'a')},
      {"c/DR/I386/DISK.SYS", "disk driver"},
      {"c/DR/I386/EMPTY.TXT", ""},
      {"c/SRC/A.TXT", "a"},
  });
  pristine = fuzz::files_now();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::restore_tree(fuzz::root(), pristine, {"PELCOR.log", "PELCOR.LCK"});
  fuzz::write_bytes(fuzz::home() / "list.txt", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::fresh_run();
  add_dir("\\", 1);
  const fuzz::tree before = fuzz::files_now();

  const cfg_outcome outcome = parse_cfg("C:\\DR\\list.txt", change_image);
  std::set<std::string> may_change;
  std::optional<std::string> image;
  if (bs.output_file) {
    if (auto host = win::host_path((work_dir + *bs.output_file).c_str()))
      image = fuzz::fs::path(*host).lexically_relative(fuzz::root()).generic_string();
  }
  bool built = false;
  if (outcome == cfg_outcome::read && bs.mode == MODE_CREATE && bs.output_file && boot_image_entered() &&
      lay_out_image()) {
    built = build_image(work_dir + *bs.output_file);
  }
  if ((built || outcome == cfg_outcome::image_changed) && image) {
    // A build starts with no image in place; an insertion or replacement
    // changed one and may keep only what it had.
    fuzz::require_consistent_image(fuzz::root() / *image, "a build", {}, built);
    may_change.insert(*image);
  }
  fuzz::require_unchanged(before, may_change, "the build list");
  return 0;
}
