// Partition layout snapshot: the drive layout of every physical disk recorded
// in partinfo.ppp, so that the recovery environment can re-create the
// partitions.
#pragma once

#include <cstdint>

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

// Writes home + "\partinfo.ppp" afresh (home without trailing backslash).
// Failures are logged; the disks are queried until the first one that cannot
// be opened.
void write_partition_snapshot(const char* home);
