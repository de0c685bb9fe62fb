// Partition layout snapshot.
#include "prepare/partinfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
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

  char system_dir[260] = {};
  const win::UINT length = win::GetSystemDirectoryA(system_dir, sizeof system_dir);
  const char system_drive = length > 0 && length < sizeof system_dir ? upper(system_dir[0]) : 0;
  const char home_drive = upper(home[0]);

  bool whole = true;
  const auto close_snapshot = [&] {
    if (!created) return;
    step_result failed;
    if (whole) failed = snapshot.flush("write_partition_snapshot()");
    if (whole && !failed) failed = snapshot.move_into_place(path, "write_partition_snapshot()");
    if (whole && !failed) return;
    if (failed) dr_log("%s", failed->message.c_str());
    snapshot.abandon();
    dr_log("write_partition_snapshot() : %s is as it was.", path.c_str());
  };

  for (int disk = 0;; ++disk) {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\PHYSICALDRIVE%d", disk);
    owned_handle device(win::CreateFileA(name, win::GENERIC_READ,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                         win::OPEN_EXISTING, 0, nullptr));
    if (!device) {
      // Also the normal end: the first disk number that does not exist.
      dr_log("Fail to open PhysicalDrive %d \n", disk);
      close_snapshot();
      return;
    }

    std::vector<std::uint8_t> record(PARTINFO_RECORD_SIZE, 0);
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(device.get(), win::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, record.data(),
                              PARTINFO_RECORD_SIZE, &returned, nullptr)) {
      const win::DWORD error = win::GetLastError();
      dr_log("IOCTL_DISK_GET_DRIVE_LAYOUT fails with : %d\n", static_cast<int>(error));
      // A disk that cannot be read gives no snapshot at all; the last one
      // stays rather than one that leaves the disk out.
      if (error == win::ERROR_READ_FAULT || error == win::ERROR_CRC) whole = false;
      device.close();
      close_snapshot();
      return;
    }

    if (disk == 0) reorder_disk0(record);
    set_rewrite_flags(record, disk, system_drive, home_drive);

    if (win::_write(snapshot.fd(), record.data(), PARTINFO_RECORD_SIZE) != static_cast<int>(PARTINFO_RECORD_SIZE)) {
      dr_log("WriteFile for Partinfo.ppp fails with : %d\n", static_cast<int>(win::GetLastError()));
      whole = false;
    }
  }
}
