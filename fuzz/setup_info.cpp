// The setup information edits, fed any txtsetup.sif: each edit either
// rewrites the file whole or leaves it byte for byte, and no temporary copy
// is left behind. The reader the boot chain's judgement uses reads it too:
// every line it keeps is a line of the file.
#include <cstdint>
#include <string>

#include "format/setup_info.h"
#include "fuzz_machine.h"
#include "prepare/prepare_test.h"
#include "prepare/scsi.h"
#include "prepare/sif.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({}, prepare_test::scsi_ports({"aic78xx", "ql1080"}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const setup_info info = read_setup_info(text);
  for (const setup_info_section& section : info.sections)
    for (const setup_info_line& line : section.lines)
      fuzz::require(line.number > section.number, "a line is read before its section's header");
  const fuzz::fs::path sif = fuzz::home() / "txtsetup.sif";
  fuzz::write_bytes(sif, std::string(reinterpret_cast<const char*>(data), size));
  fuzz::fresh_run();
  discover_scsi_drivers();
  const char* path = "C:\\DR\\txtsetup.sif";

  struct edit {
    const char* name;
    int (*run)(const char*);
  };
  const edit edits[] = {
      {"SelectOBDREntrySetInSif", SelectOBDREntrySetInSif},
      {"SelectNewFilesEntrySetInSif", SelectNewFilesEntrySetInSif},
      {"SelectCmdlineOBDREntrySetInSif", SelectCmdlineOBDREntrySetInSif},
  };
  for (const edit& e : edits) {
    const fuzz::tree before = fuzz::files_now();
    const int rewritten = e.run(path);
    fuzz::require_unchanged(before, rewritten == 1 ? std::set<std::string>{"c/DR/txtsetup.sif"} : std::set<std::string>{},
                            e.name);
  }
  const fuzz::tree before = fuzz::files_now();
  const bool added = add_driver_to_sif(path, "aic78xx");
  fuzz::require_unchanged(before, added ? std::set<std::string>{"c/DR/txtsetup.sif"} : std::set<std::string>{},
                          "add_driver_to_sif");
  DynamicAddDriversInSif(path);
  fuzz::require(!fuzz::fs::exists(fuzz::home() / "txtsetup.sif1"), "a temporary copy is left");
  return 0;
}
