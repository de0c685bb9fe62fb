// The two walks over records that every reader of an image shares: the
// records of a directory extent and the records of a path table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// How a path table walk over sectors ended.
struct path_table_end {
  enum { complete, unreadable, runs_past } how = complete;
  std::uint64_t offset = 0;  // of the record that runs past, or of the bytes that could not be read
};

// Visits the records of a path table of `size` bytes as walk_path_table
// does, reading it a sector at a time: read_sector(n, bytes, length) reads
// `length` bytes of the table's sector n (counted from its first) and answers
// false when it cannot. A record may run on across one sector boundary (it
// takes at most 264 bytes), so two sectors are held at most: the memory does
// not follow the size the image claims.
template <typename ReadSector, typename Visit>
path_table_end walk_path_table_sectors(std::uint64_t size, table_order order, ReadSector&& read_sector,
                                       Visit&& visit) {
  constexpr std::size_t longest = PTR_HEADER_SIZE + 255 + 1;
  std::uint8_t window[2 * SECTOR_SIZE];
  std::uint64_t base = 0;  // the table offset of window[0]
  std::size_t held = 0;
  std::uint64_t next = 0;  // the next sector to read
  // Makes the window reach table offset `upto` (or the table's end).
  const auto reach = [&](std::uint64_t upto) {
    upto = std::min(upto, size);
    while (base + held < upto) {
      if (held + SECTOR_SIZE > sizeof window) {
        std::memmove(window, window + SECTOR_SIZE, held - SECTOR_SIZE);
        base += SECTOR_SIZE;
        held -= SECTOR_SIZE;
      }
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(SECTOR_SIZE, size - next * SECTOR_SIZE));
      if (!read_sector(next, window + held, length)) return false;
      held += length;
      ++next;
    }
    return true;
  };
  std::uint64_t p = 0;
  while (p < size) {
    // A zero byte moved p past what is held: sectors wholly behind it are
    // not read.
    if (p >= next * SECTOR_SIZE) {
      next = p / SECTOR_SIZE;
      base = next * SECTOR_SIZE;
      held = 0;
    }
    if (!reach(p + longest)) return {path_table_end::unreadable, p};
    const byte_view held_bytes(window, held);
    const std::size_t at = static_cast<std::size_t>(p - base);
    if (held_bytes[at + PTR_NAME_LENGTH] == 0) {
      p = (p / SECTOR_SIZE + 1) * SECTOR_SIZE;
      continue;
    }
    // The window reaches past the longest record, or to the table's end.
    const auto record = decode_path_record(held_bytes, at, order);
    if (!record) return {path_table_end::runs_past, p};
    if (!visit(p, *record)) return {};
    p += record->size();
  }
  return {};
}
