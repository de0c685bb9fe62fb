// Shared helpers of the preparation tests.
#pragma once

#include <initializer_list>
#include <string>

#include "prepare/scsi.h"
#include "support/fixture.h"

namespace prepare_test {

using pelcor_test::crlf;

// Machine description tables for SCSI ports 0, 1, ... with these drivers.
inline std::string scsi_ports(std::initializer_list<std::string> drivers) {
  std::string tables;
  int port = 0;
  for (const auto& driver : drivers) {
    tables += "[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " +
              std::to_string(port++) + "']\nDriver = \"" + driver + "\"\n";
  }
  return tables;
}

// Counts the occurrences of `what` in `text`.
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A small tmpfs mounted over a folder while the object lives: a disk that
// fills up. Mounting needs the right to mount; `mounted` says whether it
// worked and `reason` why not.
class small_disk {
 public:
  small_disk(const pelcor_test::fs::path& dir, const std::string& size) : dir_(dir.string()) {
    pelcor_test::fs::create_directories(dir);
    const auto result = pelcor_test::run("mount -t tmpfs -o size=" + size + " tmpfs " +
                                         pelcor_test::quote(dir_));
    mounted = result.status == 0;
    reason = result.output;
  }
  ~small_disk() {
    if (mounted) pelcor_test::run("umount " + pelcor_test::quote(dir_));
  }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;

  bool mounted = false;
  std::string reason;

 private:
  std::string dir_;
};

// Every test starts with an empty SCSI driver table: it is process-wide.
class PrepareTest : public pelcor_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    reset_scsi_drivers();
  }
};

}  // namespace prepare_test
