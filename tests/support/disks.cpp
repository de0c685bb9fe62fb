#include "support/disks.h"

#include <string>

#include "support/fixture.h"

namespace pelcor_test {
namespace {

struct table_entry {
  std::uint8_t type = 0;
  std::uint32_t first = 0;  // as the table gives it
  std::uint32_t count = 0;
  bool active = false;
};

void put_u32(std::string& bytes, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// One table sector (an MBR or an EBR) at `sector` of `disk`: four 16-byte
// entries from byte 446, the boot signature 0x55 0xAA at 510. The CHS fields
// stay zero: the query reads the LBA fields alone.
void put_table(std::string& disk, std::uint64_t sector, const table_entry (&entries)[4]) {
  const std::uint64_t base = sector * disk_sector;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t at = base + 446 + 16 * i;
    disk[at] = static_cast<char>(entries[i].active ? 0x80 : 0x00);
    disk[at + 4] = static_cast<char>(entries[i].type);
    put_u32(disk, at + 8, entries[i].first);
    put_u32(disk, at + 12, entries[i].count);
  }
  disk[base + 510] = static_cast<char>(0x55);
  disk[base + 511] = static_cast<char>(0xAA);
}

std::string blank(std::uint64_t mib) { return std::string(mib << 20, '\0'); }

// Writes a disk image afresh: whatever a test put in its place (a pipe) goes first.
void write_disk(const std::filesystem::path& image, const std::string& bytes) {
  std::filesystem::remove(image);
  write_file(image, bytes);
}

}  // namespace

std::string write_four_disks(const std::filesystem::path& folder) {
  // Disk 0: the extended partition spans 4096..12287; each logical partition
  // counts from its own boot record, each link from the extended partition.
  std::string disk0 = blank(8);
  put_u32(disk0, 440, 0x0D15C000);
  put_table(disk0, 0, {{0x07, 2048, 2048, true}, {}, {0x05, 4096, 8192}, {0x0B, 12288, 4096}});
  put_table(disk0, four_disks_ebr[0], {{0x06, 128, 1024}, {0x05, 1280, 1280}, {}, {}});
  put_table(disk0, four_disks_ebr[1], {{0x07, 128, 1024}, {0x05, 2560, 1280}, {}, {}});
  put_table(disk0, four_disks_ebr[2], {{0x0B, 128, 1024}, {}, {}, {}});
  write_disk(folder / "disk0.img", disk0);

  std::string disk1 = blank(2);
  put_u32(disk1, 440, 0x0D15C001);
  put_table(disk1, 0, {{0x06, 2048, 1024}, {}, {0x0C, 3072, 1024}, {}});
  write_disk(folder / "disk1.img", disk1);

  write_disk(folder / "disk2.img", blank(1));

  std::string disk3 = blank(1);
  put_u32(disk3, 440, 0x0D15C003);
  put_table(disk3, 0, {{0xEE, 1, 2047}, {}, {}, {}});
  write_disk(folder / "disk3.img", disk3);

  return "[physical_drives]\n0 = 'disk0.img'\n1 = 'disk1.img'\n2 = 'disk2.img'\n3 = 'disk3.img'\n"
         "[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\n";
}

void write_chained_disk(const std::filesystem::path& image, int logicals) {
  const std::uint32_t step = 128;  // each logical partition's boot record and its 64 sectors, with room
  const std::uint32_t extended = 2048;
  const std::uint32_t length = step * static_cast<std::uint32_t>(logicals);
  std::string disk(std::uint64_t{extended + length} * disk_sector, '\0');
  put_u32(disk, 440, 0x0D15C0DE);
  put_table(disk, 0, {{0x07, 1024, 1024}, {0x05, extended, length}, {}, {}});
  for (int i = 0; i < logicals; ++i) {
    const std::uint32_t offset = step * static_cast<std::uint32_t>(i);
    const bool last = i + 1 == logicals;
    put_table(disk, extended + offset,
              {{0x06, 1, 64}, last ? table_entry{} : table_entry{0x05, offset + step, step}, {}, {}});
  }
  write_disk(image, disk);
}

void cut_disk(const std::filesystem::path& image, std::uint64_t bytes) { std::filesystem::resize_file(image, bytes); }

}  // namespace pelcor_test
