// The setup floppy adaptation, fed any floppy: it adapts it (sector 0 kept in
// the last sector and in sector0.bin, the boot program in sector 0) or leaves
// the floppy and its folder byte for byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "floppy/floppy.h"
#include "fuzz_machine.h"
#include "pelcor.h"

namespace {
constexpr std::size_t floppy_bytes = std::size_t{floppy_sector_size} * floppy_sector_count;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"a/disk101", "disk 1"}, {"floppy.img", std::string(512, '\0')}},
                     "A = \"a\"\n[volumes]\nA = \"floppy.img\"\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An input of even length stands for the start of a 1.44 MB floppy, the
  // only size adapted; one of odd length is the whole medium.
  std::string medium(reinterpret_cast<const char*>(data), size);
  if (size % 2 == 0 && size < floppy_bytes) medium.resize(floppy_bytes, '\0');
  fuzz::write_bytes(fuzz::root() / "floppy.img", medium);
  fuzz::fs::remove(fuzz::root() / "a" / "sector0.bin");
  fuzz::fresh_run();
  const fuzz::tree before = fuzz::files_now();

  const int result = ChangeNtFlpyBootSector('A');
  if (result != 0) {
    fuzz::require_unchanged(before, {}, "a refused adaptation");
    return 0;
  }
  fuzz::require_unchanged(before, {"floppy.img", "a/sector0.bin"}, "the adaptation");
  const fuzz::tree after = fuzz::files_now();
  const std::string& adapted = after.at("floppy.img");
  fuzz::require(adapted.size() == medium.size(), "the floppy changed size");
  const std::string sector0 = medium.substr(0, floppy_sector_size);
  fuzz::require(after.at("a/sector0.bin") == sector0, "sector0.bin is not the old sector 0");
  fuzz::require(adapted.substr(floppy_last_sector_offset, floppy_sector_size) == sector0,
                "the last sector is not the old sector 0");
  const auto program = floppy_boot_program();
  fuzz::require(std::memcmp(program.data(), adapted.data(), program.size()) == 0, "sector 0 is not the boot program");
  return 0;
}
