/*
 * Turns the tally of a clean run into fault points, and each point into the plan that brings the
 * fault about. points_of picks the byte offsets and rename counts to try; plan_for, describe and
 * logged_code each switch on the same kind, so a new kind needs a case in all three.
 */
#include "support/sweep.h"

#include <algorithm>

namespace pelcor_test {

std::string describe(const fault_point& point) {
  switch (point.kind) {
    case fault_kind::disk_full: return "disk full after " + std::to_string(point.at) + " bytes";
    case fault_kind::read_error: return "read error after " + std::to_string(point.at) + " bytes";
    case fault_kind::rename_refused: return "rename refused after " + std::to_string(point.at) + " renames";
  }
  return "?";
}

std::string logged_code(const fault_point& point) {
  switch (point.kind) {
    case fault_kind::disk_full: return "[112]";
    case fault_kind::read_error: return "[30]";
    case fault_kind::rename_refused: return "[5]";
  }
  return "?";
}

win::faults::plan plan_for(const fault_point& point, const std::vector<std::string>& spared) {
  // Just one budget is set per plan; the other two keep their defaults.
  win::faults::plan p;
  p.spared = spared;
  switch (point.kind) {
    case fault_kind::disk_full: p.write_budget = point.at; break;
    case fault_kind::read_error: p.read_budget = point.at; break;
    case fault_kind::rename_refused: p.rename_budget = point.at; break;
  }
  return p;
}

std::vector<fault_point> points_of(const win::faults::tally& clean) {
  // Text is written a line at a time: of writes that close together one
  // stands for the others. A fault one byte into a write tries a partial one.
  constexpr std::uint64_t close_together = 64;
  // The set sorts the offsets and merges equal ones, such as an empty write and the one after it.
  std::set<std::uint64_t> writes;
  for (std::size_t k = 0; k < clean.write_starts.size(); ++k) {
    const std::uint64_t start = clean.write_starts[k];
    const std::uint64_t end = k + 1 < clean.write_starts.size() ? clean.write_starts[k + 1] : clean.bytes_written;
    // Distance is measured from the last offset kept, so a long run of short writes still gets
    // points along the way. Starts 0, 40 and 80 with 100 bytes in total give 0, 1, 80 and 81: 40
    // is skipped, being under 1 + 64 and only 40 bytes long.
    if (!writes.empty() && start < *writes.rbegin() + close_together && end - start < close_together) continue;
    writes.insert(start);
    if (start + 1 < end) writes.insert(start + 1);
  }
  std::set<std::uint64_t> reads;
  for (std::size_t k = 0; k < clean.read_starts.size(); ++k) {
    const std::uint64_t start = clean.read_starts[k];
    const std::uint64_t end = k + 1 < clean.read_starts.size() ? clean.read_starts[k + 1] : clean.bytes_read;
    reads.insert(start);
    if (start + 1 < end) reads.insert(start + 1);
    // A read from 100 to 200 gives 100, 101 and 150.
    if (start + 2 < end) reads.insert(start + (end - start) / 2);
  }
  std::vector<fault_point> points;
  for (const std::uint64_t at : writes) points.push_back({fault_kind::disk_full, at});
  for (const std::uint64_t at : reads) points.push_back({fault_kind::read_error, at});
  // Three renames give the points 0, 1 and 2; after the third there is none left to refuse.
  for (std::uint64_t at = 0; at < clean.renames; ++at) points.push_back({fault_kind::rename_refused, at});
  return points;
}

}  // namespace pelcor_test
