// The front of the image: the El Torito boot catalog (sector 15) and the volume
// descriptor set (sectors 16 to 18); and the encoders every writer uses.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frame/frame.h"
#include "iso/builder.h"
#include "platform/win32.h"

void put_u32_le(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value);
  destination[1] = static_cast<std::uint8_t>(value >> 8);
  destination[2] = static_cast<std::uint8_t>(value >> 16);
  destination[3] = static_cast<std::uint8_t>(value >> 24);
}

void put_u32_be(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value >> 24);
  destination[1] = static_cast<std::uint8_t>(value >> 16);
  destination[2] = static_cast<std::uint8_t>(value >> 8);
  destination[3] = static_cast<std::uint8_t>(value);
}

void put_u16_le(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value);
  destination[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u16_be(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value >> 8);
  destination[1] = static_cast<std::uint8_t>(value);
}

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

bool write_at(std::int64_t offset, const std::uint8_t* bytes, std::size_t length, const char* routine) {
  if (win::_lseek(bs.output_fd, static_cast<long>(offset), SEEK_SET) != offset) {
    dr_log("%s: couldn't seek to byte %lld of the image. Error : [%lu]\r\n", routine,
           static_cast<long long>(offset), static_cast<unsigned long>(win::GetLastError()));
    return false;
  }
  const int written = win::_write(bs.output_fd, bytes, static_cast<unsigned int>(length));
  if (written < 0 || static_cast<std::size_t>(written) != length) {
    dr_log("%s: couldn't write %lu bytes at byte %lld of the image. Error : [%lu]\r\n", routine,
           static_cast<unsigned long>(length), static_cast<long long>(offset),
           static_cast<unsigned long>(win::GetLastError()));
    return false;
  }
  return true;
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

  std::uint8_t sector[SECTOR_SIZE] = {};
  std::uint8_t* validation = sector;
  validation[BC_HEADER_ID] = 1;
  validation[BC_PLATFORM_ID] = 0;  // 80x86
  std::memcpy(validation + BC_ID_STRING, VOLUME_ID, sizeof VOLUME_ID - 1);
  validation[BC_KEY_55] = 0x55;
  validation[BC_KEY_AA] = 0xAA;
  // The sixteen little-endian words of the validation entry sum to zero.
  std::uint32_t sum = 0;
  for (int i = 0; i < BC_ENTRY_SIZE; i += 2) sum += get_u16_le(validation + i);
  put_u16_le((0x10000 - (sum & 0xFFFF)) & 0xFFFF, validation + BC_CHECKSUM);

  // The first entry in creation order is the boot image.
  sort_file_table(compare_by_index);
  std::uint8_t* initial = sector + BC_INITIAL_ENTRY;
  initial[BC_BOOT_INDICATOR] = BC_BOOTABLE;
  initial[BC_MEDIA_TYPE] = static_cast<std::uint8_t>(bs.emulation_type);
  put_u16_le(0, initial + BC_LOAD_SEGMENT);  // the BIOS default segment
  initial[BC_SYSTEM_TYPE] = 0;
  put_u16_le(static_cast<std::uint32_t>(bs.sector_count), initial + BC_SECTOR_COUNT);
  put_u32_le(static_cast<std::uint32_t>(file_table[0]->extent), initial + BC_LOAD_RBA);

  dr_log("Writing boot catalog..\r\n");
  return write_at(std::int64_t{BOOT_CATALOG_SECTOR} * SECTOR_SIZE, sector, sizeof sector,
                  "write_boot_catalog");
}

void put_both_u32(std::uint32_t value, std::uint8_t* destination) {
  put_u32_le(value, destination);
  put_u32_be(value, destination + 4);
}

void put_both_u16(std::uint32_t value, std::uint8_t* destination) {
  put_u16_le(value, destination);
  put_u16_be(value, destination + 2);
}

const file_entry* first_entered() {
  const file_entry* first = nullptr;
  for (std::int32_t i = 0; i < bs.file_count; ++i) {
    if (!first || file_table[i]->index < first->index) first = file_table[i].get();
  }
  return first;
}

namespace {

void put_standard_identifier(std::uint8_t* descriptor, std::uint8_t type) {
  descriptor[VD_TYPE] = type;
  std::memcpy(descriptor + VD_STANDARD_ID, "CD001", 5);
  descriptor[VD_VERSION] = 1;
}

}  // namespace

bool write_volume_descriptors() {
  const dir_entry& root = *dir_table[0];

  std::uint8_t primary[SECTOR_SIZE] = {};
  put_standard_identifier(primary, VD_TYPE_PRIMARY);
  std::memcpy(primary + PVD_VOLUME_ID, VOLUME_ID, sizeof VOLUME_ID - 1);
  put_both_u32(static_cast<std::uint32_t>(bs.next_free_sector), primary + PVD_VOLUME_SPACE_SIZE);
  put_both_u16(1, primary + PVD_VOLUME_SET_SIZE);
  put_both_u16(1, primary + PVD_VOLUME_SEQUENCE);
  put_both_u16(SECTOR_SIZE, primary + PVD_LOGICAL_BLOCK_SIZE);
  put_both_u32(static_cast<std::uint32_t>(bs.path_table_size), primary + PVD_PATH_TABLE_SIZE);
  put_u32_le(static_cast<std::uint32_t>(bs.l_path_table_sector), primary + PVD_L_PATH_TABLE);
  put_u32_be(static_cast<std::uint32_t>(bs.m_path_table_sector), primary + PVD_M_PATH_TABLE);

  // The root's record in the descriptor takes the standard's 34-byte form, one
  // zero identifier byte, which every reader looks for.
  std::uint8_t* record = primary + PVD_ROOT_RECORD;
  record[DR_LENGTH] = DR_SELF_SIZE;
  put_both_u32(static_cast<std::uint32_t>(root.extent), record + DR_EXTENT);
  put_both_u32(static_cast<std::uint32_t>(up(root.size)), record + DR_DATA_LENGTH);
  put_date_time(record + DR_DATE);
  record[DR_FLAGS] = DR_FLAG_DIRECTORY;
  put_both_u16(1, record + DR_VOLUME_SEQUENCE);
  record[DR_NAME_LENGTH] = 1;
  record[DR_NAME] = DR_NAME_SELF;

  std::memcpy(primary + PVD_VOLUME_SET_ID, VOLUME_ID, sizeof VOLUME_ID - 1);
  std::memset(primary + PVD_PUBLISHER_ID, ' ', 128);
  std::memset(primary + PVD_PREPARER_ID, ' ', 128);
  std::memset(primary + PVD_APPLICATION_ID, ' ', 128);
  std::memset(primary + PVD_COPYRIGHT_FILE_ID, ' ', 37);
  std::memset(primary + PVD_ABSTRACT_FILE_ID, ' ', 37);
  std::memset(primary + PVD_BIBLIOGRAPHIC_FILE_ID, ' ', 37);
  primary[PVD_FILE_STRUCTURE_VERSION] = 1;

  std::uint8_t boot_record[SECTOR_SIZE] = {};
  put_standard_identifier(boot_record, VD_TYPE_BOOT_RECORD);
  static constexpr char el_torito[] = "EL TORITO SPECIFICATION";
  std::memcpy(boot_record + BRVD_SYSTEM_ID, el_torito, sizeof el_torito - 1);
  put_u32_le(BOOT_CATALOG_SECTOR, boot_record + BRVD_CATALOG_SECTOR);

  std::uint8_t terminator[SECTOR_SIZE] = {};
  put_standard_identifier(terminator, VD_TYPE_TERMINATOR);

  // A boot record that points at a sector without a catalog makes readers
  // refuse the whole image: without a catalog the set ends at sector 17.
  const bool bootable = plan_boot_catalog() == catalog_plan::write;
  if (!bootable) dr_log("write_volume_descriptors: no boot catalog, no boot record.\r\n");

  dr_log("Writing volume descriptors...");
  return write_at(std::int64_t{PVD_SECTOR} * SECTOR_SIZE, primary, sizeof primary,
                  "write_volume_descriptors") &&
         write_at(std::int64_t{BOOT_RECORD_SECTOR} * SECTOR_SIZE, bootable ? boot_record : terminator,
                  SECTOR_SIZE, "write_volume_descriptors") &&
         write_at(std::int64_t{TERMINATOR_SECTOR} * SECTOR_SIZE, terminator, sizeof terminator,
                  "write_volume_descriptors");
}
