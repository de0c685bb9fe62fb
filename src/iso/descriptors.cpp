// The front of the image: the El Torito boot catalog (sector 15) and the volume
// descriptor set (sectors 16 to 18); the recording date every writer uses and
// the checked positioned write.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "format/records.h"
#include "platform/copy.h"
#include "platform/win32.h"

// Local time is recorded as if it were Greenwich time: the offset byte is 0.
void put_date_time(std::uint8_t* destination) {
  const std::tm now = win::local_time(win::time_now());
  destination[0] = static_cast<std::uint8_t>(now.tm_year);
  destination[1] = static_cast<std::uint8_t>(now.tm_mon + 1);
  destination[2] = static_cast<std::uint8_t>(now.tm_mday);
  destination[3] = static_cast<std::uint8_t>(now.tm_hour);
  destination[4] = static_cast<std::uint8_t>(now.tm_min);
  destination[5] = static_cast<std::uint8_t>(now.tm_sec);
  destination[6] = 0;
}

bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t length, const char* routine) {
  if (!win::write_range(fd, offset, bytes, length)) {
    report_write_failure(routine, length, offset);
    return false;
  }
  return true;
}

void report_write_failure(const char* routine, std::size_t length, std::int64_t offset) {
  dr_log("%s: couldn't write %lu bytes at byte %lld of the image. Error : [%lu]\r\n", routine,
         static_cast<unsigned long>(length), static_cast<long long>(offset),
         static_cast<unsigned long>(win::GetLastError()));
}

namespace {

// Whether the image gets a boot catalog, and why not.
enum class catalog_plan { write, emulation_unset, boot_image_missing, boot_image_empty };

catalog_plan plan_boot_catalog() {
  // Without a boot image in the file table the catalog would point at nothing.
  if (bs.emulation_type == -1 || bs.file_count == 0) return catalog_plan::emulation_unset;
  // When the boot image's source could not be read the first entry is some
  // other file, which must not be booted.
  if (!boot_image_entered()) return catalog_plan::boot_image_missing;
  // An empty boot image has no sector: the catalog would point past the end
  // of the image.
  if (first_entered()->status.st_size == 0) return catalog_plan::boot_image_empty;
  return catalog_plan::write;
}

}  // namespace

bool write_boot_catalog() {
  switch (plan_boot_catalog()) {
    case catalog_plan::write:
      break;
    case catalog_plan::emulation_unset:
      dr_log("write_boot_catalog: emulation mode has not been set, exiting.\r\n");
      return true;
    case catalog_plan::boot_image_missing:
      dr_log("write_boot_catalog: boot image %s is not in the image, no boot catalog written.\r\n",
             bs.boot_image ? bs.boot_image->c_str() : "");
      return true;
    case catalog_plan::boot_image_empty:
      dr_log("write_boot_catalog: boot image %s is empty, no boot catalog written.\r\n", bs.boot_image->c_str());
      return true;
  }

  // The first entry in creation order is the boot image.
  boot_entry entry;
  entry.media_type = static_cast<std::uint8_t>(bs.emulation_type);
  entry.sector_count = static_cast<std::uint16_t>(bs.sector_count);
  entry.load_rba = static_cast<std::uint32_t>(first_entered()->extent);
  std::uint8_t sector[SECTOR_SIZE];
  put_boot_catalog(sector, entry);

  dr_log("Writing boot catalog..\r\n");
  return write_at(bs.output_fd, std::int64_t{BOOT_CATALOG_SECTOR} * SECTOR_SIZE, sector, sizeof sector,
                  "write_boot_catalog");
}

bool write_volume_descriptors() {
  const dir_entry& root = *dir_table[0];

  primary_descriptor fields;
  fields.volume_space_size = static_cast<std::uint32_t>(bs.next_free_sector);
  fields.logical_block_size = SECTOR_SIZE;
  fields.path_table_size = static_cast<std::uint32_t>(bs.path_table_size);
  fields.l_path_table = static_cast<std::uint32_t>(bs.l_path_table_sector);
  fields.m_path_table = static_cast<std::uint32_t>(bs.m_path_table_sector);
  fields.root.extent = static_cast<std::uint32_t>(root.extent);
  fields.root.data_length = static_cast<std::uint32_t>(up(root.size));
  std::uint8_t date[DR_DATE_SIZE];
  put_date_time(date);
  std::uint8_t primary[SECTOR_SIZE];
  put_primary_descriptor(primary, fields, date);

  std::uint8_t boot_record[SECTOR_SIZE];
  put_boot_record(boot_record);
  std::uint8_t terminator[SECTOR_SIZE];
  put_terminator(terminator);

  // A boot record that points at a sector without a catalog makes readers
  // refuse the whole image: without a catalog the set ends at sector 17.
  const bool bootable = plan_boot_catalog() == catalog_plan::write;
  if (!bootable) dr_log("write_volume_descriptors: no boot catalog, no boot record.\r\n");

  dr_log("Writing volume descriptors...");
  return write_at(bs.output_fd, std::int64_t{PVD_SECTOR} * SECTOR_SIZE, primary, sizeof primary,
                  "write_volume_descriptors") &&
         write_at(bs.output_fd, std::int64_t{BOOT_RECORD_SECTOR} * SECTOR_SIZE, bootable ? boot_record : terminator,
                  SECTOR_SIZE, "write_volume_descriptors") &&
         write_at(bs.output_fd, std::int64_t{TERMINATOR_SECTOR} * SECTOR_SIZE, terminator, sizeof terminator,
                  "write_volume_descriptors");
}
