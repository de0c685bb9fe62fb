// Encoders and decoders of the image's on-disk records.
#include "format/records.h"

#include <cstring>


// ---- Directory record ----------------------------------------------------------

dir_record self_record(std::uint8_t identifier, std::uint32_t extent, std::uint32_t data_length,
                       const std::uint8_t* date) {
  // The record's own length stays 0 here, because encode_dir_record derives it from the
  // identifier. `date` must point to at least DR_DATE_SIZE readable bytes.
  dir_record record;
  record.extent = extent;
  record.data_length = data_length;
  std::memcpy(record.date.data(), date, DR_DATE_SIZE);
  record.flags = DR_FLAG_DIRECTORY;
  // The count-and-character form is needed: for the identifier 0 it gives a string of one zero
  // byte, where a conversion from a C string would give an empty one, which the encoder refuses.
  record.identifier.assign(1, static_cast<char>(identifier));
  return record;
}

// Every refusal comes before the first write, so an answer of 0 leaves `out` as it was. The
// record's `length` member is ignored.
std::size_t encode_dir_record(const dir_record& record, std::span<std::uint8_t> out) {
  const std::size_t identifier_length = record.identifier.size();
  // The length byte holds at most 255: 33 fixed bytes and 221 of identifier
  // with its pad byte, or 222 without one would make 256.
  if (identifier_length == 0 || dir_record_length(identifier_length) > 255) return 0;
  const auto length = static_cast<std::size_t>(dir_record_length(identifier_length));
  if (out.size() < length) return 0;
  std::uint8_t* bytes = out.data();
  // The cast loses nothing, since lengths above 255 were refused above.
  bytes[DR_LENGTH] = static_cast<std::uint8_t>(length);
  bytes[DR_EXT_ATTR_LENGTH] = record.ext_attr_length;
  put_both_u32(record.extent, bytes + DR_EXTENT);
  put_both_u32(record.data_length, bytes + DR_DATA_LENGTH);
  std::memcpy(bytes + DR_DATE, record.date.data(), DR_DATE_SIZE);
  bytes[DR_FLAGS] = record.flags;
  bytes[DR_UNIT_SIZE] = record.unit_size;
  bytes[DR_GAP_SIZE] = record.gap_size;
  put_both_u16(record.volume_sequence, bytes + DR_VOLUME_SEQUENCE);
  bytes[DR_NAME_LENGTH] = static_cast<std::uint8_t>(identifier_length);
  std::memcpy(bytes + DR_NAME, record.identifier.data(), identifier_length);
  // The fixed part is 33 bytes, so an even identifier would leave an odd record length. With 12
  // bytes, 33 + 12 = 45, the pad goes to byte 45 and the length is 46. It is written explicitly
  // because `out` is not cleared here and could hold old bytes.
  if (identifier_length % 2 == 0) bytes[DR_NAME + identifier_length] = 0;
  return length;
}

// `offset` counts from the start of `extent`, which must itself begin on a sector boundary for the
// sector check to mean anything.
std::optional<dir_record> decode_dir_record(byte_view extent, std::size_t offset) {
  // This must come before the length byte is read; it also covers an empty extent.
  if (offset >= extent.size()) return std::nullopt;
  const std::uint8_t* record = extent.data() + offset;
  const std::size_t length = record[DR_LENGTH];
  // A record never crosses a sector boundary (ECMA-119 6.8.1.1).
  const std::size_t sector_end = (offset / SECTOR_SIZE + 1) * SECTOR_SIZE;
  // At offset 4000 the sector ends at 4096, so a record of 96 bytes is accepted and one of 98 is
  // refused. The lower limit turns away the zero length byte too, and once this test has passed,
  // all the fixed fields can be read inside the buffer.
  if (length < DR_FIXED_SIZE + 1 || offset + length > extent.size() || offset + length > sector_end)
    return std::nullopt;
  const std::size_t identifier_length = record[DR_NAME_LENGTH];
  // The identifier may end before the record does: with 5 bytes in a record of 40, 33 + 5 = 38 and
  // two bytes are left over. They are not decoded, but `length` still counts them, so a caller can
  // step over them or notice them.
  if (identifier_length == 0 || DR_FIXED_SIZE + identifier_length > length) return std::nullopt;

  dir_record decoded;
  decoded.length = static_cast<std::uint8_t>(length);
  decoded.ext_attr_length = record[DR_EXT_ATTR_LENGTH];
  decoded.extent = get_u32_le(record + DR_EXTENT);
  decoded.data_length = get_u32_le(record + DR_DATA_LENGTH);
  std::memcpy(decoded.date.data(), record + DR_DATE, DR_DATE_SIZE);
  decoded.flags = record[DR_FLAGS];
  decoded.unit_size = record[DR_UNIT_SIZE];
  decoded.gap_size = record[DR_GAP_SIZE];
  decoded.volume_sequence = get_u16_le(record + DR_VOLUME_SEQUENCE);
  decoded.identifier.assign(reinterpret_cast<const char*>(record + DR_NAME), identifier_length);
  return decoded;
}

// `record` points to the first byte of an encoded record, not to the field. Nothing is checked
// here, so the caller must know that a whole record stands there.
void set_dir_record_extent(std::uint8_t* record, std::uint32_t extent) {
  put_both_u32(extent, record + DR_EXTENT);
}

void set_dir_record_data_length(std::uint8_t* record, std::uint32_t data_length) {
  put_both_u32(data_length, record + DR_DATA_LENGTH);
}

// ---- Path table record ---------------------------------------------------------

void set_path_record_extent(std::uint8_t* record, table_order order, std::uint32_t extent) {
  // A path table holds the number in one byte order only, so the same extent has to be set once in
  // each table, with that table's order.
  if (order == table_order::little) {
    put_u32_le(extent, record + PTR_EXTENT);
  } else {
    put_u32_be(extent, record + PTR_EXTENT);
  }
}

std::size_t encode_path_record(const path_record& record, table_order order, std::span<std::uint8_t> out) {
  // The size of the string counts here, not the record's `identifier_length` member, which only
  // the decoder fills.
  const std::size_t identifier_length = record.identifier.size();
  if (identifier_length == 0 || identifier_length > 255) return 0;
  // Only the identifier's length has to fit a byte; the record may be longer: 255 bytes of
  // identifier give 8 + 255 + 1 = 264.
  const auto length = static_cast<std::size_t>(path_record_length(identifier_length));
  if (out.size() < length) return 0;
  std::uint8_t* bytes = out.data();
  bytes[PTR_NAME_LENGTH] = static_cast<std::uint8_t>(identifier_length);
  bytes[PTR_EXT_ATTR_LENGTH] = record.ext_attr_length;
  set_path_record_extent(bytes, order, record.extent);
  if (order == table_order::little) {
    put_u16_le(record.parent, bytes + PTR_PARENT);
  } else {
    put_u16_be(record.parent, bytes + PTR_PARENT);
  }
  std::memcpy(bytes + PTR_NAME, record.identifier.data(), identifier_length);
  // The header is 8 bytes, so here it is the odd identifier that needs the pad, the reverse of a
  // directory record. With 5 bytes the pad goes to byte 13 and the record takes 14.
  if (identifier_length % 2 == 1) bytes[PTR_NAME + identifier_length] = 0;
  return length;
}

std::optional<path_record> decode_path_record(byte_view table, std::size_t offset, table_order order) {
  // The whole header must be inside before its length byte is looked at. This also ends a walk
  // through the table whose next offset is at or past the end.
  if (offset + PTR_HEADER_SIZE > table.size()) return std::nullopt;
  const std::uint8_t* record = table.data() + offset;
  path_record decoded;
  // Kept as recorded because size() computes the step to the next record from it. For a last
  // record without its pad byte, that step leads one byte past the table.
  decoded.identifier_length = record[PTR_NAME_LENGTH];
  if (decoded.identifier_length == 0) return std::nullopt;
  decoded.ext_attr_length = record[PTR_EXT_ATTR_LENGTH];
  // The pad byte of an odd identifier may be the table's last byte or beyond
  // it; only the identifier must be inside.
  if (offset + PTR_HEADER_SIZE + decoded.identifier_length > table.size()) return std::nullopt;
  const bool little = order == table_order::little;
  decoded.extent = little ? get_u32_le(record + PTR_EXTENT) : get_u32_be(record + PTR_EXTENT);
  decoded.parent = little ? get_u16_le(record + PTR_PARENT) : get_u16_be(record + PTR_PARENT);
  decoded.identifier.assign(reinterpret_cast<const char*>(record + PTR_NAME), decoded.identifier_length);
  return decoded;
}

// ---- Volume descriptors --------------------------------------------------------

namespace {

void put_descriptor_header(std::uint8_t* sector, std::uint8_t type) {
  sector[VD_TYPE] = type;
  std::memcpy(sector + VD_STANDARD_ID, VD_STANDARD_ID_TEXT, VD_STANDARD_ID_SIZE);
  sector[VD_VERSION] = 1;
}

}  // namespace

void put_primary_descriptor(std::uint8_t* sector, const primary_descriptor& primary, const std::uint8_t* date) {
  // Fields not set below rely on this fill to be zero. `sector` must have SECTOR_SIZE writable
  // bytes.
  std::memset(sector, 0, SECTOR_SIZE);
  put_descriptor_header(sector, VD_TYPE_PRIMARY);
  std::memcpy(sector + PVD_VOLUME_ID, VOLUME_ID, sizeof VOLUME_ID - 1);
  put_both_u32(primary.volume_space_size, sector + PVD_VOLUME_SPACE_SIZE);
  put_both_u16(1, sector + PVD_VOLUME_SET_SIZE);
  put_both_u16(1, sector + PVD_VOLUME_SEQUENCE);
  put_both_u16(primary.logical_block_size, sector + PVD_LOGICAL_BLOCK_SIZE);
  put_both_u32(primary.path_table_size, sector + PVD_PATH_TABLE_SIZE);
  put_u32_le(primary.l_path_table, sector + PVD_L_PATH_TABLE);
  put_u32_be(primary.m_path_table, sector + PVD_M_PATH_TABLE);

  // The root's record in the descriptor takes the standard's 34-byte form, one
  // zero identifier byte, which every reader looks for.
  encode_dir_record(self_record(DR_NAME_SELF, primary.root.extent, primary.root.data_length, date),
                    {sector + PVD_ROOT_RECORD, PVD_ROOT_RECORD_SIZE});

  std::memcpy(sector + PVD_VOLUME_SET_ID, VOLUME_ID, sizeof VOLUME_ID - 1);
  // The zero fill is replaced by spaces here, the filler of a text field that names nothing.
  std::memset(sector + PVD_PUBLISHER_ID, ' ', PVD_LONG_ID_SIZE);
  std::memset(sector + PVD_PREPARER_ID, ' ', PVD_LONG_ID_SIZE);
  std::memset(sector + PVD_APPLICATION_ID, ' ', PVD_LONG_ID_SIZE);
  std::memset(sector + PVD_COPYRIGHT_FILE_ID, ' ', PVD_FILE_ID_SIZE);
  std::memset(sector + PVD_ABSTRACT_FILE_ID, ' ', PVD_FILE_ID_SIZE);
  std::memset(sector + PVD_BIBLIOGRAPHIC_FILE_ID, ' ', PVD_FILE_ID_SIZE);
  sector[PVD_FILE_STRUCTURE_VERSION] = 1;
}

std::optional<std::uint8_t> decode_descriptor_type(byte_view sector) {
  // The other descriptor decoders call this function first and rely on this size check for their
  // own reads at fixed offsets.
  if (sector.size() < SECTOR_SIZE) return std::nullopt;
  if (std::memcmp(sector.data() + VD_STANDARD_ID, VD_STANDARD_ID_TEXT, VD_STANDARD_ID_SIZE) != 0 ||
      sector[VD_VERSION] != 1)
    return std::nullopt;
  return sector[VD_TYPE];
}

std::optional<primary_descriptor> decode_primary_descriptor(byte_view sector) {
  // An empty optional equals no type, so this one comparison refuses a short sector, a wrong
  // identifier or version, and a descriptor of another type.
  if (decode_descriptor_type(sector) != VD_TYPE_PRIMARY) return std::nullopt;
  primary_descriptor primary;
  primary.volume_space_size = get_u32_le(sector.data() + PVD_VOLUME_SPACE_SIZE);
  primary.logical_block_size = get_u16_le(sector.data() + PVD_LOGICAL_BLOCK_SIZE);
  primary.path_table_size = get_u32_le(sector.data() + PVD_PATH_TABLE_SIZE);
  // The two table locations are each recorded in a single byte order, that of the table they point
  // to, unlike the sizes around them.
  primary.l_path_table = get_u32_le(sector.data() + PVD_L_PATH_TABLE);
  primary.m_path_table = get_u32_be(sector.data() + PVD_M_PATH_TABLE);
  // The view is cut to the root record's field, so a length byte that claims more than the field
  // holds is refused instead of reading into the fields behind it.
  const auto root = decode_dir_record(sector.subspan(PVD_ROOT_RECORD, PVD_ROOT_RECORD_SIZE), 0);
  if (!root) return std::nullopt;
  primary.root = *root;
  return primary;
}

void set_volume_space_size(std::uint8_t* sector, std::uint32_t sectors) {
  put_both_u32(sectors, sector + PVD_VOLUME_SPACE_SIZE);
}

void set_root_record_extent(std::uint8_t* sector, std::uint32_t extent) {
  set_dir_record_extent(sector + PVD_ROOT_RECORD, extent);
}

void set_root_record_data_length(std::uint8_t* sector, std::uint32_t data_length) {
  set_dir_record_data_length(sector + PVD_ROOT_RECORD, data_length);
}

void set_l_path_table(std::uint8_t* sector, std::uint32_t table) { put_u32_le(table, sector + PVD_L_PATH_TABLE); }

void set_m_path_table(std::uint8_t* sector, std::uint32_t table) { put_u32_be(table, sector + PVD_M_PATH_TABLE); }

void put_boot_record(std::uint8_t* sector) {
  std::memset(sector, 0, SECTOR_SIZE);
  put_descriptor_header(sector, VD_TYPE_BOOT_RECORD);
  std::memcpy(sector + BRVD_SYSTEM_ID, BRVD_EL_TORITO, sizeof BRVD_EL_TORITO - 1);
  set_boot_record_catalog(sector, BOOT_CATALOG_SECTOR);
}

void set_boot_record_catalog(std::uint8_t* sector, std::uint32_t catalog) {
  put_u32_le(catalog, sector + BRVD_CATALOG_SECTOR);
}

boot_info_table decode_boot_info_table(const std::uint8_t* start) {
  return {get_u32_le(start + BOOT_INFO_PVD), get_u32_le(start + BOOT_INFO_FILE)};
}

void set_boot_info_file_sector(std::uint8_t* start, std::uint32_t sector) {
  put_u32_le(sector, start + BOOT_INFO_FILE);
}

void put_terminator(std::uint8_t* sector) {
  std::memset(sector, 0, SECTOR_SIZE);
  put_descriptor_header(sector, VD_TYPE_TERMINATOR);
}

std::optional<std::uint32_t> decode_boot_record(byte_view sector) {
  if (decode_descriptor_type(sector) != VD_TYPE_BOOT_RECORD) return std::nullopt;
  // The text is compared without its terminating zero, just as put_boot_record copies it.
  if (std::memcmp(sector.data() + BRVD_SYSTEM_ID, BRVD_EL_TORITO, sizeof BRVD_EL_TORITO - 1) != 0)
    return std::nullopt;
  return get_u32_le(sector.data() + BRVD_CATALOG_SECTOR);
}

// ---- Boot catalog --------------------------------------------------------------

namespace {

// The sum of the validation entry's sixteen little-endian words.
std::uint16_t validation_sum(const std::uint8_t* validation) {
  // Sixteen words of at most 65535 add up to at most 1048560, so the 32-bit sum cannot overflow
  // before it is cut to 16 bits.
  std::uint32_t sum = 0;
  for (int i = 0; i < BC_ENTRY_SIZE; i += 2) sum += get_u16_le(validation + i);
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

}  // namespace

void put_boot_catalog(std::uint8_t* sector, const boot_entry& entry) {
  // The checksum field must be zero while the words are summed, and this fill makes it so. If the
  // other words sum to 0x1234, the checksum becomes 0xEDCC and the total 0x10000, which is 0 in 16
  // bits.
  std::memset(sector, 0, SECTOR_SIZE);
  std::uint8_t* validation = sector;
  validation[BC_HEADER_ID] = 1;
  validation[BC_PLATFORM_ID] = 0;  // 80x86
  std::memcpy(validation + BC_ID_STRING, VOLUME_ID, sizeof VOLUME_ID - 1);
  validation[BC_KEY_55] = 0x55;
  validation[BC_KEY_AA] = 0xAA;
  // The checksum, computed last over the entry, makes its words sum to zero.
  put_u16_le((0x10000 - validation_sum(validation)) & 0xFFFF, validation + BC_CHECKSUM);

  std::uint8_t* initial = sector + BC_INITIAL_ENTRY;
  initial[BC_BOOT_INDICATOR] = entry.boot_indicator;
  initial[BC_MEDIA_TYPE] = entry.media_type;
  put_u16_le(0, initial + BC_LOAD_SEGMENT);  // the BIOS default segment
  initial[BC_SYSTEM_TYPE] = 0;
  put_u16_le(entry.sector_count, initial + BC_SECTOR_COUNT);
  put_u32_le(entry.load_rba, initial + BC_LOAD_RBA);
}

std::optional<boot_entry> decode_boot_catalog(byte_view sector) {
  if (sector.size() < SECTOR_SIZE) return std::nullopt;
  const std::uint8_t* validation = sector.data();
  if (validation[BC_HEADER_ID] != 1 || validation[BC_KEY_55] != 0x55 || validation[BC_KEY_AA] != 0xAA ||
      validation_sum(validation) != 0)
    return std::nullopt;
  const std::uint8_t* initial = sector.data() + BC_INITIAL_ENTRY;
  // Only the validation entry was tested; the default entry is handed over as recorded, whatever
  // its boot indicator or media type.
  boot_entry entry;
  entry.boot_indicator = initial[BC_BOOT_INDICATOR];
  entry.media_type = initial[BC_MEDIA_TYPE];
  entry.sector_count = get_u16_le(initial + BC_SECTOR_COUNT);
  entry.load_rba = get_u32_le(initial + BC_LOAD_RBA);
  return entry;
}

void set_boot_load_rba(std::uint8_t* sector, std::uint32_t load_rba) {
  // The checksum covers the validation entry alone, so it stays valid after this change.
  put_u32_le(load_rba, sector + BC_INITIAL_ENTRY + BC_LOAD_RBA);
}

std::vector<boot_image_entry> decode_boot_entries(byte_view sector, bool& runs_on) {
  // Set before the first return, so a value left by the caller never survives.
  runs_on = false;
  std::vector<boot_image_entry> entries;
  // This also establishes that the sector is full size, which the unchecked reads in `entry_at`
  // and the loops below depend on.
  if (!decode_boot_catalog(sector)) return entries;
  const auto entry_at = [&](std::size_t offset) {
    const std::uint8_t* bytes = sector.data() + offset;
    boot_image_entry entry;
    entry.offset = offset;
    entry.boot_indicator = bytes[BC_BOOT_INDICATOR];
    entry.media_type = bytes[BC_MEDIA_TYPE];
    entry.sector_count = get_u16_le(bytes + BC_SECTOR_COUNT);
    entry.load_rba = get_u32_le(bytes + BC_LOAD_RBA);
    return entry;
  };
  entries.push_back(entry_at(BC_INITIAL_ENTRY));
  std::size_t p = BC_INITIAL_ENTRY + BC_ENTRY_SIZE;
  while (p + BC_ENTRY_SIZE <= SECTOR_SIZE) {
    const std::uint8_t header = sector[p];
    // An unused slot of zeros ends the list here, as in a catalog without sections, and `runs_on`
    // stays false.
    if (header != BC_SECTION_HEADER && header != BC_FINAL_SECTION_HEADER) return entries;
    // The count comes from the image and can be as high as 65535; the check inside the loop is
    // what bounds it. A header at offset 64 that claims 100 entries yields the 61 that fit from
    // offset 96 on, and the next one sets `runs_on`.
    const std::size_t count = get_u16_le(sector.data() + p + BC_SECTION_ENTRIES);
    p += BC_ENTRY_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
      if (p + BC_ENTRY_SIZE > SECTOR_SIZE) {
        runs_on = true;
        return entries;
      }
      entries.push_back(entry_at(p));
      // Extension entries do not advance `i`. Those behind a section's last entry are skipped as
      // well, so `p` stands on the next header when the loop ends.
      p += BC_ENTRY_SIZE;
      while (p + BC_ENTRY_SIZE <= SECTOR_SIZE && sector[p] == BC_EXTENSION) p += BC_ENTRY_SIZE;
    }
    // Tested only after the section's entries are read, so a final section that exactly fills the
    // sector does not count as running on.
    if (header == BC_FINAL_SECTION_HEADER) return entries;
  }
  // A header that said more sections follow, and the sector is full.
  runs_on = true;
  return entries;
}

void set_boot_entry_load_rba(std::uint8_t* sector, std::size_t offset, std::uint32_t load_rba) {
  // `offset` is the one decode_boot_entries stored in the entry, measured from the start of the
  // sector; it is not checked here. The default entry can be set this way too.
  put_u32_le(load_rba, sector + offset + BC_LOAD_RBA);
}
