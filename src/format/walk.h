// The two walks over records that every reader of an image shares: the
// records of a directory extent and the records of a path table.
#pragma once

#include <cstddef>
#include <optional>

#include "format/records.h"

// Visits the directory records held in `extent` (a directory's bytes from
// the start of a sector) in recorded order: visit(offset, record), offset
// counted from the start of `extent`. A zero length byte ends the records
// of its sector; the next record starts in the next sector (ECMA-119
// 6.8.1.1). The walk stops where visit answers false.
//
// Answers the offset of the first bytes that cannot be a record, or nothing
// when every record was visited or visit stopped the walk.
template <typename Visit>
std::optional<std::size_t> walk_dir_records(byte_view extent, Visit&& visit) {
  std::size_t p = 0;
  while (p < extent.size()) {
    if (extent[p + DR_LENGTH] == 0) {
      p = (p / SECTOR_SIZE + 1) * SECTOR_SIZE;
      continue;
    }
    const auto record = decode_dir_record(extent, p);
    if (!record) return p;
    const std::size_t length = record->length;
    if (!visit(p, *record)) return std::nullopt;
    p += length;
  }
  return std::nullopt;
}

// Visits the records of a path table held in `table`, in the table's order:
// visit(offset, record). A zero identifier length ends the records of its
// sector and the next record starts at the next sector; a record may run on
// across a sector boundary. The walk stops where visit answers false.
//
// Answers the offset of the first record that runs past the table's end, or
// nothing when every record was visited or visit stopped the walk.
template <typename Visit>
std::optional<std::size_t> walk_path_table(byte_view table, table_order order, Visit&& visit) {
  std::size_t p = 0;
  while (p < table.size()) {
    if (table[p + PTR_NAME_LENGTH] == 0) {
      p = (p / SECTOR_SIZE + 1) * SECTOR_SIZE;
      continue;
    }
    const auto record = decode_path_record(table, p, order);
    if (!record) return p;
    const std::size_t size = record->size();
    if (!visit(p, *record)) return std::nullopt;
    p += size;
  }
  return std::nullopt;
}
