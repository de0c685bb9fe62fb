// Setup floppy adaptation. The floppy's own boot sector moves to its last
// sector (and to sector0.bin); sector 0 gets our boot program, which stamps a
// missing boot signature onto the first hard disk and then runs the saved
// sector. See bootprog.asm for the program itself.
#include "floppy/floppy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byteorder.h"
#include "frame/frame.h"
#include "platform/owners.h"
#include "platform/win32.h"

namespace {

const unsigned char boot_program[floppy_sector_size] = {
#include "bootprog.inc"
};

constexpr unsigned char ntldr_marker[] = {'N', 'T', 'L', 'D', 'R'};

// Windows' code for a write that stopped short; the platform reports none then.
constexpr win::DWORD ERROR_WRITE_FAULT = 29;

// Offsets in the FAT parameter block of a boot sector.
constexpr std::size_t BPB_BYTES_PER_SECTOR = 11;
constexpr std::size_t BPB_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t BPB_RESERVED_SECTORS = 14;
constexpr std::size_t BPB_NUMBER_OF_FATS = 16;
constexpr std::size_t BPB_ROOT_ENTRIES = 17;
constexpr std::size_t BPB_TOTAL_SECTORS = 19;
constexpr std::size_t BPB_MEDIA_DESCRIPTOR = 21;
constexpr std::size_t BPB_SECTORS_PER_FAT = 22;
constexpr std::size_t BPB_SECTORS_PER_TRACK = 24;
constexpr std::size_t BPB_HEADS = 26;
constexpr std::size_t BPB_LARGE_TOTAL_SECTORS = 32;

// The fields of the parameter block that say where the FATs, the root
// directory and the clusters lie. The boot program carries a block of its
// own, so the floppy's block must agree with it in each of them, or the
// floppy's files could no longer be found once sector 0 is replaced.
constexpr struct {
  const char* name;
  std::size_t offset;
  std::size_t width;
} layout_fields[] = {
    {"bytes per sector", BPB_BYTES_PER_SECTOR, 2}, {"sectors per cluster", BPB_SECTORS_PER_CLUSTER, 1},
    {"reserved sectors", BPB_RESERVED_SECTORS, 2}, {"number of FATs", BPB_NUMBER_OF_FATS, 1},
    {"root directory entries", BPB_ROOT_ENTRIES, 2}, {"media descriptor", BPB_MEDIA_DESCRIPTOR, 1},
    {"sectors per FAT", BPB_SECTORS_PER_FAT, 2}, {"sectors per track", BPB_SECTORS_PER_TRACK, 2},
    {"heads", BPB_HEADS, 2},
};

constexpr unsigned directory_entry_size = 32;

// Forms a name such as "%c:\disk101" from the drive argument's low byte.
std::string drive_name(const char* format, int drive) {
  char name[260] = {};
  std::snprintf(name, sizeof name, format, static_cast<char>(drive & 0xFF));
  return name;
}

// The last error, or `fallback` when the failing call left none, so that a
// failure is never answered as 0.
int error_code(win::DWORD fallback) {
  win::DWORD code = win::GetLastError();
  return static_cast<int>(code != win::ERROR_SUCCESS ? code : fallback);
}

// Logs one FixFloppyBoot failure with its object's name and answers its code.
int fail(const char* format, const std::string& name, win::DWORD fallback) {
  int code = error_code(fallback);
  dr_log(format, name.c_str(), code);
  return code;
}

bool seek(win::HANDLE file, unsigned long offset) {
  return win::SetFilePointer(file, static_cast<win::LONG>(offset), nullptr, win::FILE_BEGIN) !=
         win::INVALID_SET_FILE_POINTER;
}

// Reads `size` bytes at `offset`; answers the number read, or -1 on an error.
long read_at(win::HANDLE file, unsigned long offset, unsigned char* buffer, win::DWORD size) {
  if (!seek(file, offset)) return -1;
  win::DWORD done = 0;
  if (!win::ReadFile(file, buffer, size, &done, nullptr)) return -1;
  return static_cast<long>(done);
}

// Writes all `size` bytes; a short write counts as a failure.
bool write_all(win::HANDLE file, const unsigned char* bytes, win::DWORD size) {
  win::DWORD done = 0;
  win::SetLastError(win::ERROR_SUCCESS);
  return win::WriteFile(file, bytes, size, &done, nullptr) && done == size;
}

// Sector 2879 is taken over by the adaptation, so the medium must really be a
// 1.44 MB floppy: the volume ends right after that sector, and its FAT file
// system describes 2880 sectors of 512 bytes. Answers 0 or the error code.
int check_medium(win::HANDLE volume, const std::string& name, const unsigned char* sector0) {
  unsigned char probe[floppy_sector_size];
  win::SetLastError(win::ERROR_SUCCESS);
  long got = read_at(volume, floppy_last_sector_offset, probe, floppy_sector_size);
  if (got < 0 && win::GetLastError() != win::ERROR_HANDLE_EOF)
    return fail("FixFloppyBoot() : Error ReadFile([%s], LAST_SECTOR). Error : [%d]", name,
                win::ERROR_READ_FAULT);
  bool whole = got == static_cast<long>(floppy_sector_size);
  if (whole) {
    // Past the last sector the volume must give nothing (or refuse to read).
    win::DWORD beyond = 0;
    if (win::ReadFile(volume, probe, floppy_sector_size, &beyond, nullptr) && beyond != 0)
      whole = false;
  }
  if (!whole) {
    dr_log("FixFloppyBoot() : Volume [%s] is not a 1.44 MB floppy (2880 sectors of 512 bytes). "
           "Error : [%d]",
           name.c_str(), static_cast<int>(win::ERROR_NOT_SUPPORTED));
    return static_cast<int>(win::ERROR_NOT_SUPPORTED);
  }

  unsigned total = get_u16_le(sector0 + BPB_TOTAL_SECTORS);
  if (total == 0) total = get_u32_le(sector0 + BPB_LARGE_TOTAL_SECTORS);
  if (get_u16_le(sector0 + BPB_BYTES_PER_SECTOR) != floppy_sector_size ||
      total != floppy_sector_count) {
    dr_log("FixFloppyBoot() : Boot sector of [%s] does not describe a 1.44 MB floppy "
           "(2880 sectors of 512 bytes). Error : [%d]",
           name.c_str(), static_cast<int>(win::ERROR_NOT_SUPPORTED));
    return static_cast<int>(win::ERROR_NOT_SUPPORTED);
  }
  // Total sectors agree already (in either field); the rest byte for byte.
  for (const auto& field : layout_fields) {
    if (std::memcmp(sector0 + field.offset, boot_program + field.offset, field.width) != 0) {
      dr_log("FixFloppyBoot() : Boot sector of [%s] describes another layout than the boot program's "
             "(%s). Error : [%d]",
             name.c_str(), field.name, static_cast<int>(win::ERROR_NOT_SUPPORTED));
      return static_cast<int>(win::ERROR_NOT_SUPPORTED);
    }
  }
  return 0;
}

// The last sector must not hold a file's data: its cluster's FAT12 entry,
// read from the first FAT on the volume, must be free. Answers 0 or the code.
int check_last_sector_free(win::HANDLE volume, const std::string& name,
                           const unsigned char* sector0) {
  unsigned per_cluster = sector0[BPB_SECTORS_PER_CLUSTER];
  unsigned reserved = get_u16_le(sector0 + BPB_RESERVED_SECTORS);
  unsigned fats = sector0[BPB_NUMBER_OF_FATS];
  unsigned fat_sectors = get_u16_le(sector0 + BPB_SECTORS_PER_FAT);
  unsigned root_sectors =
      (get_u16_le(sector0 + BPB_ROOT_ENTRIES) * directory_entry_size + floppy_sector_size - 1) /
      floppy_sector_size;
  unsigned data_start = reserved + fats * fat_sectors + root_sectors;
  if (per_cluster == 0 || reserved == 0 || fats == 0 || fat_sectors == 0 ||
      data_start > floppy_last_sector) {
    // Without a usable FAT layout nobody can tell whether the sector is free.
    dr_log("FixFloppyBoot() : Boot sector of [%s] holds no usable FAT12 layout. Error : [%d]",
           name.c_str(), static_cast<int>(win::ERROR_NOT_SUPPORTED));
    return static_cast<int>(win::ERROR_NOT_SUPPORTED);
  }

  unsigned clusters = (floppy_sector_count - data_start) / per_cluster;
  unsigned cluster = (floppy_last_sector - data_start) / per_cluster + 2;
  if (cluster > clusters + 1) return 0;  // a tail sector that no cluster covers

  // FAT12: one and a half bytes per cluster; the entry may straddle two sectors.
  unsigned entry = cluster + cluster / 2;
  if (entry + 1 >= fat_sectors * floppy_sector_size) {
    dr_log("FixFloppyBoot() : Boot sector of [%s] holds no usable FAT12 layout. Error : [%d]",
           name.c_str(), static_cast<int>(win::ERROR_NOT_SUPPORTED));
    return static_cast<int>(win::ERROR_NOT_SUPPORTED);
  }
  unsigned char fat[2 * floppy_sector_size];
  unsigned long first = (reserved + entry / floppy_sector_size) * 1UL * floppy_sector_size;
  win::SetLastError(win::ERROR_SUCCESS);
  if (read_at(volume, first, fat, sizeof fat) != static_cast<long>(sizeof fat))
    return fail("FixFloppyBoot() : Error ReadFile([%s], FAT). Error : [%d]", name,
                win::ERROR_READ_FAULT);
  const unsigned char* p = fat + entry % floppy_sector_size;
  unsigned value = (cluster % 2 == 0) ? (p[0] | ((p[1] & 0x0F) << 8)) : ((p[0] >> 4) | (p[1] << 4));
  if (value != 0) {
    dr_log("FixFloppyBoot() : Last sector of [%s] belongs to a file (cluster %u is in use). "
           "Error : [%d]",
           name.c_str(), cluster, static_cast<int>(win::ERROR_DISK_FULL));
    return static_cast<int>(win::ERROR_DISK_FULL);
  }
  return 0;
}

}  // namespace

std::span<const unsigned char, floppy_sector_size> floppy_boot_program() {
  return std::span<const unsigned char, floppy_sector_size>(boot_program);
}

bool holds_ntldr_marker(std::span<const unsigned char> bytes) {
  if (bytes.size() < sizeof ntldr_marker) return false;
  for (std::size_t at = 0; at + sizeof ntldr_marker <= bytes.size(); ++at) {
    std::size_t i = 0;
    while (i < sizeof ntldr_marker && bytes[at + i] == ntldr_marker[i]) ++i;
    if (i == sizeof ntldr_marker) return true;
  }
  return false;
}

int IsNTSetupDisk1(int drive) {
  std::string name = drive_name("%c:\\disk101", drive);
  const owned_handle tag(win::CreateFileA(name.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                                          nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
  if (!tag) {
    int code = error_code(win::ERROR_FILE_NOT_FOUND);
    dr_log("IsNTSetupDisk1() : Could not open file [%s]. Error : [%d]", name.c_str(), code);
    return code;
  }
  return 0;
}

int CheckIfFloppyAlreadyModified(int drive) {
  std::string name = drive_name("\\\\.\\%c:", drive);
  owned_handle volume;
  volume.reset(win::CreateFileA(name.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!volume.valid()) {
    int code = error_code(win::ERROR_FILE_NOT_FOUND);
    dr_log("CheckIfFloppyAlreadyModified() : Could not open disk[%s]. Error : [%d]", name.c_str(),
           code);
    return code;
  }
  unsigned char sector[floppy_sector_size] = {};
  win::DWORD got = 0;
  if (!win::ReadFile(volume.get(), sector, sizeof sector, &got, nullptr)) {
    int code = error_code(win::ERROR_READ_FAULT);
    dr_log("CheckIfFloppyAlreadyModified() : Could read from disk[%s]. Error : [%d]", name.c_str(),
           code);
    return code;
  }
  volume.close();
  return holds_ntldr_marker(std::span<const unsigned char>(sector, got)) ? 0 : 2;
}

int FixFloppyBoot(int drive) {
  std::string name = drive_name("\\\\.\\%c:", drive);
  std::string copy_name = drive_name("%c:\\sector0.bin", drive);
  // Declared first so that it closes last, after the volume's dismount and close.
  owned_handle copy;
  owned_handle volume;

  volume.reset(win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!volume.valid())
    return fail("FixFloppyBoot() : Error CreateFile([%s]). Error : [%d]", name,
                win::ERROR_FILE_NOT_FOUND);

  if (!seek(volume.get(), 0))
    return fail("FixFloppyBoot() : Error SetFilePointer([%s], 0 ). Error : [%d]", name,
                win::ERROR_INVALID_PARAMETER);

  unsigned char sector0[floppy_sector_size] = {};
  win::DWORD got = 0;
  win::SetLastError(win::ERROR_SUCCESS);
  if (!win::ReadFile(volume.get(), sector0, sizeof sector0, &got, nullptr) ||
      got != sizeof sector0) {
    // A short read without an error is a read fault too: half a boot sector
    // must not be saved as the setup boot sector.
    return fail("FixFloppyBoot() : Error ReadFile([%s], 512 ). Error : [%d]", name,
                win::ERROR_READ_FAULT);
  }

  // Nothing has been written yet; refuse media where the last sector is not ours to take.
  if (int code = check_medium(volume.get(), name, sector0); code != 0) return code;
  if (int code = check_last_sector_free(volume.get(), name, sector0); code != 0) return code;

  // The copy in sector0.bin is a second safe place only: its failures are logged.
  copy.reset(win::CreateFileA(copy_name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                              win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.valid()) {
    fail("FixFloppyBoot() : Error CreateFile([%s]). Error : [%d]", copy_name,
         win::ERROR_FILE_NOT_FOUND);
  } else if (!write_all(copy.get(), sector0, sizeof sector0)) {
    fail("FixFloppyBoot() : Error WriteFile([%s]). Error : [%d]", copy_name, ERROR_WRITE_FAULT);
  }

  if (!seek(volume.get(), 0))
    return fail("FixFloppyBoot() : Error SetFilePointer([%s], 0). Error : [%d]", name,
                win::ERROR_INVALID_PARAMETER);
  if (!write_all(volume.get(), boot_program, sizeof boot_program))
    return fail("FixFloppyBoot() : Error WriteFile([%s], 512). Error : [%d]", name,
                ERROR_WRITE_FAULT);

  if (!seek(volume.get(), floppy_last_sector_offset))
    return fail("FixFloppyBoot() : Error SetFilePointer([%s], LAST_SECTOR). Error : [%d]", name,
                win::ERROR_INVALID_PARAMETER);
  if (!write_all(volume.get(), sector0, sizeof sector0))
    return fail("FixFloppyBoot() : Error WriteFile([%s], LAST_SECTOR). Error : [%d]", name,
                ERROR_WRITE_FAULT);

  // The system must forget what it had read of the floppy before the change.
  win::DWORD returned = 0;
  if (!win::DeviceIoControl(volume.get(), win::FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0,
                            &returned, nullptr))
    return fail("FixFloppyBoot() : Error DeviceIoControl([%s]). Error : [%d]", name,
                win::ERROR_NOT_SUPPORTED);

  volume.close();
  copy.close();
  return 0;
}
