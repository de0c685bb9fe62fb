// The on-disk records of the image, each with its encoder and its decoder side
// by side: the builder's writers and the updater's reader and patcher use
// these and nothing else, so the two can never disagree about a field.
//
// Decoders check what they read against the buffer they are given and answer
// nothing for bytes that cannot be the record; they never read outside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "format/iso9660.h"

using byte_view = std::span<const std::uint8_t>;

// ---- Directory record (ECMA-119 9.1) -------------------------------------------

struct dir_record {
  std::uint8_t length = 0;           // Length of Directory Record; the encoder derives it from the identifier
  std::uint8_t ext_attr_length = 0;  // Extended Attribute Record Length
  std::uint32_t extent = 0;          // Location of Extent, little-endian half
  std::uint32_t data_length = 0;     // Data Length, little-endian half
  std::array<std::uint8_t, DR_DATE_SIZE> date{};  // Recording Date and Time
  std::uint8_t flags = 0;            // File Flags
  std::uint8_t unit_size = 0;        // File Unit Size
  std::uint8_t gap_size = 0;         // Interleave Gap Size
  std::uint16_t volume_sequence = 1;  // Volume Sequence Number, little-endian half
  std::string identifier;            // File Identifier as recorded: "\0" is ".", "\1" is ".."

  bool is_directory() const { return (flags & DR_FLAG_DIRECTORY) != 0; }
  bool is_self() const { return identifier.size() == 1 && identifier[0] == DR_NAME_SELF; }
  bool is_parent() const { return identifier.size() == 1 && identifier[0] == DR_NAME_PARENT; }
};

// "." (DR_NAME_SELF) or ".." (DR_NAME_PARENT) of a directory whose extent is
// `extent` and `data_length` bytes long.
dir_record self_record(std::uint8_t identifier, std::uint32_t extent, std::uint32_t data_length,
                       const std::uint8_t* date);

// Encodes `record` at the front of `out`: the fixed part with both byte
// orders, the identifier and, for an even identifier length, its pad byte.
// The Length of Directory Record is dir_record_length of the identifier.
// Answers that length, or 0 (nothing written) when the identifier is empty
// or longer than a record can hold, or when `out` is shorter than the record.
std::size_t encode_dir_record(const dir_record& record, std::span<std::uint8_t> out);

// The record at `offset` of a directory extent's bytes. Nothing when the
// length byte is 0 (no further record in this sector) or when the bytes cannot
// be a record: shorter than its fixed part and identifier, or running past
// the end of `extent` or of its 2048-byte sector.
std::optional<dir_record> decode_dir_record(byte_view extent, std::size_t offset);

// Patches one field of an encoded record, in both byte orders.
void set_dir_record_extent(std::uint8_t* record, std::uint32_t extent);
void set_dir_record_data_length(std::uint8_t* record, std::uint32_t data_length);

// ---- Path table record (ECMA-119 9.4) ------------------------------------------

// The L table holds its numbers little-endian, the M table big-endian.
enum class table_order { little, big };

struct path_record {
  std::uint8_t identifier_length = 0;  // as recorded; the encoder takes the identifier's size
  std::uint8_t ext_attr_length = 0;    // Extended Attribute Record Length
  std::uint32_t extent = 0;
  std::uint16_t parent = 0;  // Parent Directory Number
  std::string identifier;    // "\0" for the root

  // Bytes the record takes: 8 + L, padded to even.
  std::size_t size() const { return static_cast<std::size_t>(path_record_length(identifier_length)); }
};

// Encodes `record` at the front of `out` in the table's order: header,
// identifier and, for an odd identifier length, its pad byte. Answers the
// bytes written, or 0 (nothing written) when the identifier is empty or
// longer than 255 bytes, or when `out` is shorter than the record.
std::size_t encode_path_record(const path_record& record, table_order order, std::span<std::uint8_t> out);

// The record at `offset` of a table's bytes. Nothing when its identifier
// length is 0 (no further record in this sector) or when the record runs past
// the end of `table`.
std::optional<path_record> decode_path_record(byte_view table, std::size_t offset, table_order order);

void set_path_record_extent(std::uint8_t* record, table_order order, std::uint32_t extent);

// ---- Volume descriptors (ECMA-119 8) -------------------------------------------

// The fields of the primary volume descriptor this system writes and reads.
struct primary_descriptor {
  std::uint32_t volume_space_size = 0;
  std::uint32_t path_table_size = 0;
  std::uint32_t l_path_table = 0;  // sector of the L table
  std::uint32_t m_path_table = 0;  // sector of the M table; 0 when there is none
  std::uint16_t logical_block_size = 0;
  dir_record root;                 // the Directory Record for Root Directory
};

// The 2048 bytes of a primary volume descriptor as this system writes them.
void put_primary_descriptor(std::uint8_t* sector, const primary_descriptor& primary, const std::uint8_t* date);

// Nothing unless the sector is a primary volume descriptor (type 1, "CD001",
// version 1) with a root directory record.
std::optional<primary_descriptor> decode_primary_descriptor(byte_view sector);

void set_volume_space_size(std::uint8_t* sector, std::uint32_t sectors);
// The Location of Extent and the Data Length of the Directory Record for
// Root Directory in a primary volume descriptor.
void set_root_record_extent(std::uint8_t* sector, std::uint32_t extent);
void set_root_record_data_length(std::uint8_t* sector, std::uint32_t data_length);
// The Location of Occurrence of Type L Path Table, and of Type M Path Table.
void set_l_path_table(std::uint8_t* sector, std::uint32_t table);
void set_m_path_table(std::uint8_t* sector, std::uint32_t table);

// The El Torito boot record, pointing at the catalog in BOOT_CATALOG_SECTOR,
// and the set terminator.
void put_boot_record(std::uint8_t* sector);
void put_terminator(std::uint8_t* sector);

// The Volume Descriptor Type of a sector that carries "CD001" and version 1;
// nothing for any other sector.
std::optional<std::uint8_t> decode_descriptor_type(byte_view sector);

// The boot catalog's sector of an El Torito boot record; nothing when the
// sector is not one.
std::optional<std::uint32_t> decode_boot_record(byte_view sector);

// The catalog's sector in an El Torito boot record.
void set_boot_record_catalog(std::uint8_t* sector, std::uint32_t catalog);

// ---- Boot information table (genisoimage, xorriso: -boot-info-table) -----------

// The two fields of the table a relocation follows: the primary volume
// descriptor's sector and the boot image's own.
struct boot_info_table {
  std::uint32_t primary_sector = 0;
  std::uint32_t file_sector = 0;
};
// The bytes from a boot image's start that hold both fields.
inline constexpr std::size_t BOOT_INFO_BYTES = BOOT_INFO_FILE + 4;

boot_info_table decode_boot_info_table(const std::uint8_t* start);
void set_boot_info_file_sector(std::uint8_t* start, std::uint32_t sector);

// ---- Boot catalog (El Torito 2.1, 2.2) -----------------------------------------

// The default entry; the validation entry is the same in every image.
struct boot_entry {
  std::uint8_t boot_indicator = BC_BOOTABLE;
  std::uint8_t media_type = 0;
  std::uint16_t sector_count = 0;
  std::uint32_t load_rba = 0;
};

// The 2048 bytes of the catalog sector: validation entry and default entry.
void put_boot_catalog(std::uint8_t* sector, const boot_entry& entry);

// Nothing unless the validation entry is sound: header 1, the key bytes 55 AA
// and a checksum that makes its words sum to 0.
std::optional<boot_entry> decode_boot_catalog(byte_view sector);

void set_boot_load_rba(std::uint8_t* sector, std::uint32_t load_rba);

// An entry of the catalog that loads a boot image: the default entry or a
// section entry (El Torito 2.3, 2.4), with its place in the catalog sector.
struct boot_image_entry {
  std::size_t offset = 0;  // of the entry in the catalog sector
  std::uint8_t boot_indicator = 0;
  std::uint8_t media_type = 0;
  std::uint16_t sector_count = 0;
  std::uint32_t load_rba = 0;
};

// Every entry of a sound catalog sector that loads a boot image: the default
// entry first, then each section's entries in order; a section entry's
// extension entries are passed over. Sections end at a final section header
// (0x91) or at an entry that is no header. `runs_on` is set when a section
// runs past the sector, where its further entries are not read.
std::vector<boot_image_entry> decode_boot_entries(byte_view sector, bool& runs_on);

// Sets the Load RBA of the entry at `offset` of the catalog sector.
void set_boot_entry_load_rba(std::uint8_t* sector, std::size_t offset, std::uint32_t load_rba);
