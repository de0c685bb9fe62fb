// Field offsets and widths of the ECMA-119 and El Torito structures in the
// image, shared by the code that writes them and the code that reads them
// back (records.h holds the encoders and decoders built on them).
#pragma once

#include <cstddef>
#include <cstdint>

// A logical block of this system's images is one 2048-byte sector; sector n
// starts at byte n * 2048.
inline constexpr std::int32_t SECTOR_SIZE = 2048;

// The sectors that `bytes` take, in 64 bits: a length read from an image may
// come close to 4 GiB, where a 32-bit count would overflow.
constexpr std::uint64_t sectors_of(std::uint64_t bytes) { return (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE; }

// Where the fixed structures stand, in sectors and bytes.
inline constexpr std::int32_t BOOT_CATALOG_SECTOR = 15;
inline constexpr std::int32_t PVD_SECTOR = 16;
inline constexpr std::int32_t BOOT_RECORD_SECTOR = 17;
inline constexpr std::int32_t TERMINATOR_SECTOR = 18;
inline constexpr std::int32_t FIRST_PATH_TABLE_SECTOR = 19;

// Directory record (ECMA-119 9.1).
inline constexpr int DR_LENGTH = 0;             // Length of Directory Record
inline constexpr int DR_EXT_ATTR_LENGTH = 1;    // Extended Attribute Record Length
inline constexpr int DR_EXTENT = 2;             // Location of Extent, both-byte order (LE at 2, BE at 6)
inline constexpr int DR_DATA_LENGTH = 10;       // Data Length, both-byte order (LE at 10, BE at 14)
inline constexpr int DR_DATE = 18;              // Recording Date and Time, 7 bytes
inline constexpr int DR_FLAGS = 25;             // File Flags
inline constexpr int DR_UNIT_SIZE = 26;         // File Unit Size
inline constexpr int DR_GAP_SIZE = 27;          // Interleave Gap Size
inline constexpr int DR_VOLUME_SEQUENCE = 28;   // Volume Sequence Number, both-byte order 16-bit
inline constexpr int DR_NAME_LENGTH = 32;       // Length of File Identifier
inline constexpr int DR_NAME = 33;              // File Identifier
inline constexpr int DR_BOTH_U32_SIZE = 8;      // width of Location of Extent and of Data Length
inline constexpr int DR_DATE_SIZE = 7;          // width of Recording Date and Time
inline constexpr int DR_BOTH_U16_SIZE = 4;      // width of Volume Sequence Number
inline constexpr int DR_FIXED_SIZE = 33;        // bytes before the identifier
inline constexpr int DR_SELF_SIZE = 34;         // "." and "..": fixed part and one identifier byte
inline constexpr std::uint8_t DR_FLAG_HIDDEN = 1;        // Existence
inline constexpr std::uint8_t DR_FLAG_DIRECTORY = 2;
inline constexpr std::uint8_t DR_FLAG_ASSOCIATED = 4;
inline constexpr std::uint8_t DR_FLAG_RECORD = 8;
inline constexpr std::uint8_t DR_FLAG_PROTECTION = 16;
inline constexpr std::uint8_t DR_FLAG_MULTI_EXTENT = 128; // the file's next extent follows in the next record
inline constexpr std::uint8_t DR_NAME_SELF = 0;    // identifier of "."
inline constexpr std::uint8_t DR_NAME_PARENT = 1;  // identifier of ".."
// "." at 0, ".." at 34: the children of a directory start here.
inline constexpr std::int32_t DIR_FIRST_CHILD = 68;

// Bytes a directory record of an identifier of `name_length` bytes takes:
// 33 + L, and a pad byte when L is even (ECMA-119 9.1.12).
constexpr std::int32_t dir_record_length(std::size_t name_length) {
  return static_cast<std::int32_t>(DR_FIXED_SIZE + name_length + (name_length % 2 == 0 ? 1 : 0));
}

// Where a directory record of `length` bytes goes when the extent is filled
// up to `offset`: a record never crosses a sector boundary (ECMA-119 6.8.1.1),
// one that would starts the next sector; one that ends exactly on a boundary
// stays.
constexpr std::int32_t record_start(std::int32_t offset, std::int32_t length) {
  const std::int32_t sector_end = (offset / SECTOR_SIZE + 1) * SECTOR_SIZE;
  return offset % SECTOR_SIZE != 0 && offset + length > sector_end ? sector_end : offset;
}

// Path table record (ECMA-119 9.4).
inline constexpr int PTR_NAME_LENGTH = 0;       // Length of Directory Identifier
inline constexpr int PTR_EXT_ATTR_LENGTH = 1;   // Extended Attribute Record Length
inline constexpr int PTR_EXTENT = 2;            // Location of Extent, 4 bytes in the table's order
inline constexpr int PTR_PARENT = 6;            // Parent Directory Number, 2 bytes in the table's order
inline constexpr int PTR_NAME = 8;              // Directory Identifier
inline constexpr int PTR_HEADER_SIZE = 8;       // bytes before the identifier
inline constexpr int PTR_EXTENT_SIZE = 4;
inline constexpr int PTR_PARENT_SIZE = 2;
inline constexpr char PTR_ROOT_NAME = '\0';  // the root's Directory Identifier, its one byte

// Bytes a path table record of an identifier of `name_length` bytes takes:
// 8 + L, padded to even (ECMA-119 9.4.6).
constexpr std::int32_t path_record_length(std::size_t name_length) {
  return static_cast<std::int32_t>(PTR_HEADER_SIZE + name_length + name_length % 2);
}

// The longest path table there can be: 65535 directories (a parent number
// has 16 bits), each of 8 bytes, 255 of identifier and a pad byte.
inline constexpr std::uint64_t MAX_PATH_TABLE_BYTES = std::uint64_t{65535} * 264;

// Volume descriptors (ECMA-119 8).
inline constexpr int VD_TYPE = 0;
inline constexpr int VD_STANDARD_ID = 1;        // "CD001"
inline constexpr int VD_VERSION = 6;
inline constexpr int VD_STANDARD_ID_SIZE = 5;
inline constexpr char VD_STANDARD_ID_TEXT[] = "CD001";
inline constexpr std::uint8_t VD_TYPE_BOOT_RECORD = 0;
inline constexpr std::uint8_t VD_TYPE_PRIMARY = 1;
inline constexpr std::uint8_t VD_TYPE_SUPPLEMENTARY = 2;  // also the enhanced one, of version 2
inline constexpr std::uint8_t VD_TYPE_PARTITION = 3;
inline constexpr std::uint8_t VD_TYPE_TERMINATOR = 255;

// Primary volume descriptor (ECMA-119 8.4).
inline constexpr int PVD_SYSTEM_ID = 8;               // 32 bytes
inline constexpr int PVD_VOLUME_ID = 40;              // 32 bytes
inline constexpr int PVD_VOLUME_SPACE_SIZE = 80;      // both-byte order 32-bit
inline constexpr int PVD_VOLUME_SET_SIZE = 120;       // both-byte order 16-bit
inline constexpr int PVD_VOLUME_SEQUENCE = 124;       // both-byte order 16-bit
inline constexpr int PVD_LOGICAL_BLOCK_SIZE = 128;    // both-byte order 16-bit
inline constexpr int PVD_PATH_TABLE_SIZE = 132;       // both-byte order 32-bit
inline constexpr int PVD_L_PATH_TABLE = 140;          // little-endian
inline constexpr int PVD_OPTIONAL_L_PATH_TABLE = 144;
inline constexpr int PVD_M_PATH_TABLE = 148;          // big-endian
inline constexpr int PVD_OPTIONAL_M_PATH_TABLE = 152;
inline constexpr int PVD_ROOT_RECORD = 156;           // 34 bytes
inline constexpr int PVD_VOLUME_SET_ID = 190;         // 128 bytes
inline constexpr int PVD_PUBLISHER_ID = 318;          // 128 bytes
inline constexpr int PVD_PREPARER_ID = 446;           // 128 bytes
inline constexpr int PVD_APPLICATION_ID = 574;        // 128 bytes
inline constexpr int PVD_COPYRIGHT_FILE_ID = 702;     // 37 bytes
inline constexpr int PVD_ABSTRACT_FILE_ID = 739;      // 37 bytes
inline constexpr int PVD_BIBLIOGRAPHIC_FILE_ID = 776; // 37 bytes
inline constexpr int PVD_DATES = 813;                 // four 17-byte dates, left zero
inline constexpr int PVD_DATE_SIZE = 17;              // "YYYYMMDDhhmmsscc" and the zone
inline constexpr int PVD_FILE_STRUCTURE_VERSION = 881;
inline constexpr int PVD_SHORT_ID_SIZE = 32;          // System and Volume Identifier
inline constexpr int PVD_LONG_ID_SIZE = 128;          // Volume Set to Application Identifier
inline constexpr int PVD_FILE_ID_SIZE = 37;           // Copyright, Abstract, Bibliographic
inline constexpr int PVD_BOTH_U32_SIZE = 8;
inline constexpr int PVD_BOTH_U16_SIZE = 4;
inline constexpr int PVD_PATH_TABLE_LOCATION_SIZE = 4;
inline constexpr int PVD_ROOT_RECORD_SIZE = 34;

// Boot record volume descriptor (El Torito 2.0).
inline constexpr int BRVD_SYSTEM_ID = 7;        // "EL TORITO SPECIFICATION", 32 bytes
inline constexpr int BRVD_BOOT_ID = 39;         // 32 bytes
inline constexpr int BRVD_CATALOG_SECTOR = 71;  // little-endian
inline constexpr int BRVD_ID_SIZE = 32;         // Boot System and Boot Identifier
inline constexpr char BRVD_EL_TORITO[] = "EL TORITO SPECIFICATION";

// Boot catalog (El Torito 2.1, 2.2): validation entry at 0, initial entry at 32.
inline constexpr int BC_HEADER_ID = 0;
inline constexpr int BC_PLATFORM_ID = 1;
inline constexpr int BC_ID_STRING = 4;          // 24 bytes
inline constexpr int BC_ID_STRING_SIZE = 24;
inline constexpr int BC_CHECKSUM = 28;          // little-endian
inline constexpr int BC_KEY_55 = 30;
inline constexpr int BC_KEY_AA = 31;
inline constexpr int BC_INITIAL_ENTRY = 32;
inline constexpr int BC_BOOT_INDICATOR = 0;     // offsets within the initial entry
inline constexpr int BC_MEDIA_TYPE = 1;
inline constexpr int BC_LOAD_SEGMENT = 2;
inline constexpr int BC_SYSTEM_TYPE = 4;
inline constexpr int BC_SECTOR_COUNT = 6;
inline constexpr int BC_LOAD_RBA = 8;          // little-endian, 4 bytes
inline constexpr int BC_SECTOR_COUNT_SIZE = 2;
inline constexpr int BC_LOAD_RBA_SIZE = 4;
inline constexpr int BC_ENTRY_SIZE = 32;
inline constexpr std::uint8_t BC_BOOTABLE = 0x88;
inline constexpr std::uint8_t BC_SECTION_HEADER = 0x90;        // more section headers follow
inline constexpr std::uint8_t BC_FINAL_SECTION_HEADER = 0x91;  // the last section header
inline constexpr std::uint8_t BC_EXTENSION = 0x44;             // a section entry's extension
inline constexpr int BC_SECTION_ENTRIES = 2;                   // in a section header, little-endian, 2 bytes

// The boot information table that genisoimage and xorriso write into a
// no-emulation boot image (-boot-info-table): the primary volume
// descriptor's sector and the boot image's own, little-endian, from byte 8.
inline constexpr int BOOT_INFO_PVD = 8;
inline constexpr int BOOT_INFO_FILE = 12;
inline constexpr std::uint8_t BC_NOT_BOOTABLE = 0x00;

// The identifier this system gives its volumes and its boot catalog.
inline constexpr char VOLUME_ID[] = "$DR-10";

