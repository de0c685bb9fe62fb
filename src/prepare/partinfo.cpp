// Partition layout snapshot.
#include "prepare/partinfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "platform/owners.h"
#include "iso/staged_file.h"
#include "platform/win32.h"

namespace {

std::uint8_t* entry_at(std::vector<std::uint8_t>& record, std::uint32_t k) {
  return record.data() + LAYOUT_FIRST_ENTRY + k * LAYOUT_ENTRY_SIZE;
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The drive letter whose DOS device is partition `number` of disk `disk`, or 0.
char drive_letter(int disk, std::uint32_t number) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "\\Device\\Harddisk%d\\Partition%u", disk, number);
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const char device[3] = {letter, ':', '\0'};
    char target[512] = {};
    if (win::QueryDosDeviceA(device, target, sizeof target) == 0) continue;
    target[sizeof target - 1] = '\0';
    if (equal_ignoring_case(target, wanted)) return letter;
  }
  return 0;
}

// Disk 0: the recovery environment expects a type 0x12 partition first and
// reads where it was from the byte after the entries.
void reorder_disk0(std::vector<std::uint8_t>& record) {
  const auto type = [&](std::uint32_t k) { return entry_at(record, k)[PART_TYPE]; };
  if (type(2) == PARTITION_TYPE_12) {
    std::uint8_t moved[LAYOUT_ENTRY_SIZE];
    std::memcpy(moved, entry_at(record, 2), LAYOUT_ENTRY_SIZE);
    std::memmove(entry_at(record, 1), entry_at(record, 0), 2 * LAYOUT_ENTRY_SIZE);
    std::memcpy(entry_at(record, 0), moved, LAYOUT_ENTRY_SIZE);
    record[PARTINFO_POSITION_OFFSET] = 2;
  } else if (type(0) == PARTITION_TYPE_12) {
    record[PARTINFO_POSITION_OFFSET] = 0;
  } else if (type(1) == PARTITION_TYPE_12) {
    record[PARTINFO_POSITION_OFFSET] = 1;
  } else if (type(3) == PARTITION_TYPE_12) {
    record[PARTINFO_POSITION_OFFSET] = 3;
  }
}

// Every recognized partition is re-created, except the ones that hold C:, the
// system directory or the home directory: those are what is being restored
// from.
void set_rewrite_flags(std::vector<std::uint8_t>& record, int disk, char system_drive,
                       char home_drive) {
  std::uint32_t count = get_u32_le(record.data() + LAYOUT_PARTITION_COUNT);
  if (count > PARTINFO_MAX_ENTRIES) count = PARTINFO_MAX_ENTRIES;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint8_t* entry = entry_at(record, k);
    const std::uint32_t number = get_u32_le(entry + PART_NUMBER);
    if (entry[PART_RECOGNIZED] != 1 || number < 1 || number > 128) continue;
    entry[PART_REWRITE] = 1;
    if (entry[PART_TYPE] == PARTITION_TYPE_12) continue;
    const char letter = upper(drive_letter(disk, number));
    if (letter != 0 && (letter == 'C' || letter == system_drive || letter == home_drive))
      entry[PART_REWRITE] = 0;
  }
}

}  // namespace

namespace {

// The drive letters of the system directory and of `home`: their partitions
// are what the recovery restores from.
struct kept_drives {
  char system = 0;
  char home = 0;
};

kept_drives drives_kept(const char* home) {
  char system_dir[260] = {};
  const win::UINT length = win::GetSystemDirectoryA(system_dir, sizeof system_dir);
  return {length > 0 && length < sizeof system_dir ? upper(system_dir[0]) : '\0', upper(home[0])};
}

}  // namespace

disk_query query_disks(const char* home, const std::function<void(const std::vector<std::uint8_t>&)>& take) {
  const kept_drives kept = drives_kept(home);
  for (int disk = 0;; ++disk) {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\PHYSICALDRIVE%d", disk);
    owned_handle device(win::CreateFileA(name, win::GENERIC_READ,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                         win::OPEN_EXISTING, 0, nullptr));
    if (!device) {
      // Also the normal end: the first disk number that does not exist.
      const win::DWORD error = win::GetLastError();
      dr_log("Fail to open PhysicalDrive %d \n", disk);
      disk_query ended;
      if (error != win::ERROR_FILE_NOT_FOUND && error != win::ERROR_PATH_NOT_FOUND) {
        ended.failed_disk = disk;
        ended.error = error;
        ended.unopened = true;
      }
      return ended;
    }

    std::vector<std::uint8_t> record(PARTINFO_RECORD_SIZE, 0);
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(device.get(), win::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, record.data(),
                              PARTINFO_RECORD_SIZE, &returned, nullptr)) {
      const win::DWORD error = win::GetLastError();
      dr_log("IOCTL_DISK_GET_DRIVE_LAYOUT fails with : %d\n", static_cast<int>(error));
      disk_query ended;
      ended.failed_disk = disk;
      ended.error = error;
      // A disk that cannot be read gives no snapshot at all; the last one
      // stays rather than one that leaves the disk out.
      ended.unreadable = error == win::ERROR_READ_FAULT || error == win::ERROR_CRC;
      return ended;
    }

    if (disk == 0) reorder_disk0(record);
    set_rewrite_flags(record, disk, kept.system, kept.home);
    take(record);
  }
}

void write_partition_snapshot(const char* home) {
  const std::string path = std::string(home) + "\\partinfo.ppp";
  // The records go to a file beside the snapshot, which takes its place only
  // once every record is written: a full disk never leaves half a snapshot.
  const std::string temporary = path + ".new";
  // A new file of this run's or none: what stands at the name (a file an
  // earlier run left, a link) goes first, a folder, a pipe or a device stays.
  staged_file snapshot(temporary);
  const bool created = snapshot.create();
  if (!created) {
    const win::DWORD error = win::GetLastError();
    if (snapshot.in_the_way())
      dr_log("write_partition_snapshot() : %s is in the way of the new snapshot and was left as it is "
             "(a folder, a pipe, a device, or a read-only or open file); "
             "the snapshot stays as it was until it is removed. Error : [%d]", temporary.c_str(),
             static_cast<int>(error));
    // The disks are still queried; each record write then fails and is logged.
    dr_log("write_partition_snapshot() : Error CreateFile([%s]). Error : [%d]", path.c_str(),
           static_cast<int>(error));
  }

  bool whole = true;
  const disk_query ended = query_disks(home, [&](const std::vector<std::uint8_t>& record) {
    if (win::_write(snapshot.fd(), record.data(), PARTINFO_RECORD_SIZE) != static_cast<int>(PARTINFO_RECORD_SIZE)) {
      dr_log("WriteFile for Partinfo.ppp fails with : %d\n", static_cast<int>(win::GetLastError()));
      whole = false;
    }
  });
  if (ended.unreadable) whole = false;

  if (!created) return;
  step_result failed;
  if (whole) failed = snapshot.flush("write_partition_snapshot()");
  if (whole && !failed) failed = snapshot.move_into_place(path, "write_partition_snapshot()");
  if (whole && !failed) return;
  if (failed) dr_log("%s", failed->message.c_str());
  snapshot.abandon();
  dr_log("write_partition_snapshot() : %s is as it was.", path.c_str());
}

namespace {

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::uint64_t sectors(const std::uint8_t* entry, std::uint32_t field) {
  return (std::uint64_t{get_u32_le(entry + field + 4)} << 32 | get_u32_le(entry + field)) / 512;
}

// A partition's name in a line: its number, or its place in the table for
// one the system gives no number (an extended partition).
std::string partition_name(const std::uint8_t* entry, std::uint32_t k) {
  const std::uint32_t number = get_u32_le(entry + PART_NUMBER);
  if (number != 0) return "partition " + std::to_string(number);
  return "entry " + std::to_string(k + 1) + " (type " + hex(entry[PART_TYPE], 2) + ")";
}

std::string extent_words(const std::uint8_t* entry) {
  return "type " + hex(entry[PART_TYPE], 2) + ", start sector " + std::to_string(sectors(entry, PART_STARTING_OFFSET)) +
         ", " + std::to_string(sectors(entry, PART_LENGTH)) + " sectors";
}

// What changed in one entry; empty when nothing a person would name did.
std::string entry_change(const std::uint8_t* was, const std::uint8_t* is, std::uint32_t k) {
  if (was[PART_TYPE] == 0 && is[PART_TYPE] == 0) return {};
  if (was[PART_TYPE] == 0) return partition_name(is, k) + " added (" + extent_words(is) + ")";
  if (is[PART_TYPE] == 0) return partition_name(was, k) + " removed (was " + extent_words(was) + ")";
  std::vector<std::string> changes;
  const auto number = [&](const char* what, std::uint64_t a, std::uint64_t b, const char* unit) {
    if (a != b) changes.push_back(std::string(what) + " " + std::to_string(a) + " -> " + std::to_string(b) + unit);
  };
  number("start sector", sectors(was, PART_STARTING_OFFSET), sectors(is, PART_STARTING_OFFSET), "");
  number("length", sectors(was, PART_LENGTH), sectors(is, PART_LENGTH), " sectors");
  if (was[PART_TYPE] != is[PART_TYPE])
    changes.push_back("type " + hex(was[PART_TYPE], 2) + " -> " + hex(is[PART_TYPE], 2));
  if (was[PART_BOOT_INDICATOR] != is[PART_BOOT_INDICATOR])
    changes.push_back(is[PART_BOOT_INDICATOR] ? "now active" : "no longer active");
  if (was[PART_REWRITE] != is[PART_REWRITE])
    changes.push_back(is[PART_REWRITE] ? "now re-created on restore" : "no longer re-created on restore");
  // A partition is named as the image's snapshot knows it; one the system
  // numbers otherwise now says so.
  if (get_u32_le(was + PART_NUMBER) != get_u32_le(is + PART_NUMBER))
    changes.push_back(get_u32_le(is + PART_NUMBER) != 0 ? "now " + partition_name(is, k) : "no longer numbered");
  if (changes.empty() && std::memcmp(was, is, LAYOUT_ENTRY_SIZE) != 0) changes.emplace_back("its entry differs");
  if (changes.empty()) return {};
  std::string line = partition_name(was, k);
  for (std::size_t i = 0; i < changes.size(); ++i) line += (i == 0 ? " " : ", ") + changes[i];
  return line;
}

std::uint32_t entry_count(const std::uint8_t* record) {
  return std::min(get_u32_le(record + LAYOUT_PARTITION_COUNT), PARTINFO_MAX_ENTRIES);
}

}  // namespace

std::vector<disk_difference> snapshot_differences(const std::string& recorded,
                                                  const std::vector<std::vector<std::uint8_t>>& now) {
  std::vector<disk_difference> lines;
  if (recorded.size() % PARTINFO_RECORD_SIZE != 0) {
    lines.push_back({-1, "partition snapshot is " + std::to_string(recorded.size()) +
                             " bytes, no whole number of disk records"});
    return lines;
  }
  const std::size_t recorded_disks = recorded.size() / PARTINFO_RECORD_SIZE;
  for (std::size_t disk = 0; disk < std::max(recorded_disks, now.size()); ++disk) {
    const int number = static_cast<int>(disk);
    if (disk >= recorded_disks) {
      lines.push_back({number, "added (" + std::to_string(entry_count(now[disk].data())) + " table entries)"});
      continue;
    }
    const auto* was = reinterpret_cast<const std::uint8_t*>(recorded.data()) + disk * PARTINFO_RECORD_SIZE;
    if (disk >= now.size()) {
      lines.push_back({number, "gone"});
      continue;
    }
    const std::uint8_t* is = now[disk].data();
    if (std::memcmp(was, is, PARTINFO_RECORD_SIZE) == 0) continue;
    std::vector<std::string> changes;
    if (get_u32_le(was + LAYOUT_SIGNATURE) != get_u32_le(is + LAYOUT_SIGNATURE))
      changes.push_back("signature " + hex(get_u32_le(was + LAYOUT_SIGNATURE), 8) + " -> " +
                        hex(get_u32_le(is + LAYOUT_SIGNATURE), 8));
    for (std::uint32_t k = 0; k < std::max(entry_count(was), entry_count(is)); ++k) {
      const std::uint32_t at = LAYOUT_FIRST_ENTRY + k * LAYOUT_ENTRY_SIZE;
      if (std::string change = entry_change(was + at, is + at, k); !change.empty()) changes.push_back(change);
    }
    if (changes.empty()) changes.emplace_back("its layout record differs");
    std::string line;
    for (std::size_t i = 0; i < changes.size(); ++i) line += (i == 0 ? "" : "; ") + changes[i];
    lines.push_back({number, line});
  }
  return lines;
}
