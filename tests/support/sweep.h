// Fault sweeps: an operation run once cleanly to count its writes, reads and
// renames, then once with a fault at each point of what it did.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/faults.h"

namespace pelcor_test {

enum class fault_kind { disk_full, read_error, rename_refused };

struct fault_point {
  fault_kind kind;
  std::uint64_t at;  // bytes written or read, or renames done, before the fault
};

std::string describe(const fault_point& point);

// The Win32 code a failed call reports under the fault, as the log writes
// it: "[112]" disk full, "[30]" read fault, "[5]" access denied.
std::string logged_code(const fault_point& point);

// The plan that puts the fault at `point`, sparing the given host files.
win::faults::plan plan_for(const fault_point& point, const std::vector<std::string>& spared);

// The points of a clean run's tally: the first byte of every write and one
// byte into it (of short writes close together, one stands for the others),
// the first bytes of every file read and of its middle, every rename.
std::vector<fault_point> points_of(const win::faults::tally& clean);

}  // namespace pelcor_test
