// The partition snapshot, fed any disk: the disk is only read, and the
// snapshot holds one whole record for it or is as it was.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "prepare/partinfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"disk0.img", std::string(512, '\0')}}, "[physical_drives]\n0 = \"disk0.img\"\n"
                                                              "[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(fuzz::root() / "disk0.img", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::fs::remove(fuzz::home() / "partinfo.ppp");
  fuzz::fresh_run();
  const fuzz::tree before = fuzz::files_now();

  write_partition_snapshot("C:\\DR");
  fuzz::require_unchanged(before, {"c/DR/partinfo.ppp"}, "the partition snapshot");
  const fuzz::fs::path snapshot = fuzz::home() / "partinfo.ppp";
  if (fuzz::fs::exists(snapshot))
    fuzz::require(fuzz::fs::file_size(snapshot) == PARTINFO_RECORD_SIZE, "a snapshot of one disk is not one record");
  return 0;
}
