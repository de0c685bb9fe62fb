// Partition layout snapshot: the drive layout of every physical disk recorded
// in partinfo.ppp, so that the recovery environment can re-create the
// partitions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

// partinfo.ppp holds one record per physical disk, in disk order: the drive
// layout answer (header and 128 partition entries) with the rewrite flags set
// and, on disk 0, the type 0x12 partition moved to the front.
inline constexpr std::uint32_t PARTINFO_RECORD_SIZE = 4104;
inline constexpr std::uint32_t PARTINFO_MAX_ENTRIES = 128;
inline constexpr std::uint32_t PARTINFO_POSITION_OFFSET = 4096;  // disk 0: where the 0x12 entry was

// Within the record: PartitionCount at 0, Signature at 4, entry k at 8 + 32k.
inline constexpr std::uint32_t LAYOUT_PARTITION_COUNT = 0;
inline constexpr std::uint32_t LAYOUT_SIGNATURE = 4;
inline constexpr std::uint32_t LAYOUT_FIRST_ENTRY = 8;
inline constexpr std::uint32_t LAYOUT_ENTRY_SIZE = 32;

// Within a PARTITION_INFORMATION entry.
inline constexpr std::uint32_t PART_STARTING_OFFSET = 0;   // i64
inline constexpr std::uint32_t PART_LENGTH = 8;            // i64
inline constexpr std::uint32_t PART_HIDDEN_SECTORS = 16;   // u32
inline constexpr std::uint32_t PART_NUMBER = 20;           // u32
inline constexpr std::uint32_t PART_TYPE = 24;             // u8
inline constexpr std::uint32_t PART_BOOT_INDICATOR = 25;   // u8
inline constexpr std::uint32_t PART_RECOGNIZED = 26;       // u8
inline constexpr std::uint32_t PART_REWRITE = 27;          // u8

// The partition type the recovery environment keeps first on disk 0.
inline constexpr std::uint8_t PARTITION_TYPE_12 = 0x12;

// How the disks' query ended: at the first disk number that does not exist,
// or at a disk whose layout could not be read.
struct disk_query {
  int failed_disk = -1;     // the disk that could not be opened or whose layout could not be read, or -1
  win::DWORD error = 0;     // its error
  bool unreadable = false;  // a read fault: the snapshot would leave the disk out
  // The disk could not be opened for another reason than that there is no
  // such disk (no right to open it): the snapshot ends there all the same.
  bool unopened = false;
};

// Queries the layout of every physical disk in order and hands each record,
// as partinfo.ppp holds it (rewrite flags set, disk 0 reordered), to `take`.
// The queries are logged as the snapshot step logs them.
disk_query query_disks(const char* home, const std::function<void(const std::vector<std::uint8_t>&)>& take);

// How one disk's record differs from the image's snapshot.
struct disk_difference {
  int disk = 0;        // its number; -1 for the image's snapshot as a whole
  std::string change;  // in words ("gone", "partition 2 length 1024 -> 512 sectors", ...)
};

// How the disks' records `now` differ from `recorded` (a partinfo.ppp as
// the image holds it): one per disk that differs, in order; a snapshot of no
// whole number of records is one difference of the snapshot itself
// ("partition snapshot is 100 bytes, ..."). Empty when they are the same.
std::vector<disk_difference> snapshot_differences(const std::string& recorded,
                                                  const std::vector<std::vector<std::uint8_t>>& now);

// Writes home + "\partinfo.ppp" afresh (home without trailing backslash).
// Failures are logged; the disks are queried until the first one that cannot
// be opened.
void write_partition_snapshot(const char* home);
