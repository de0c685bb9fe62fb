// Disk images made by hand, sector by sector, for the layout cases: the
// four disks of a machine whose every kind of table the drive-layout query
// meets (an extended partition with a chain of three logical partitions, a
// table with an empty slot, no table, a protective MBR), a disk with a long
// chain of logical partitions, and the ways a disk is read short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pelcor_test {

inline constexpr std::uint64_t disk_sector = 512;

// Where disk 0 of the four keeps its tables (sectors): the MBR, then the
// extended partition's three boot records.
inline constexpr std::uint64_t four_disks_ebr[3] = {4096, 5376, 6656};

// Writes disk0.img .. disk3.img into `folder`:
//   0: 8 MiB, signature 0x0D15C000: NTFS (active) at 2048, an empty slot,
//      an extended partition at 4096 holding three logical partitions (FAT16,
//      NTFS, FAT32), and FAT32 at 12288;
//   1: 2 MiB, signature 0x0D15C001: FAT16, an empty slot, FAT32 (LBA);
//   2: 1 MiB of zero bytes: no table;
//   3: 1 MiB, signature 0x0D15C003: a protective MBR (type 0xEE over the disk).
// Answers the machine description's [physical_drives] table for them, and a
// [dos_devices] table that puts C: on disk 0's first partition.
std::string write_four_disks(const std::filesystem::path& folder);

// A disk of `logicals` logical partitions of 64 sectors each, chained in one
// extended partition after a primary NTFS partition: 4 + 4 * logicals
// entries in the drive layout.
void write_chained_disk(const std::filesystem::path& image, int logicals);

// Cuts a disk image to its first `bytes` bytes.
void cut_disk(const std::filesystem::path& image, std::uint64_t bytes);

}  // namespace pelcor_test
