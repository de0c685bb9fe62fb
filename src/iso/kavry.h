// The build state, the directory and file tables of the image being built, the
// orders the layout decides over them, and the constants the subsystems share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/iso9660.h"
#include "platform/win32.h"

inline constexpr int MAX_DIRS = 24576;   // 0x6000
inline constexpr int MAX_FILES = 65536;
inline constexpr int DIR_NAME_MAX = 27;  // dir_entry name, without terminator
inline constexpr int ENTRY_NAME_MAX = 24;  // file_entry name, without terminator
inline constexpr std::int32_t MAX_IMAGE_SECTORS = 1048576;  // 2 GiB: 32-bit signed byte offsets

// Build modes of the build list.
inline constexpr std::int32_t MODE_NONE = 0;
inline constexpr std::int32_t MODE_CREATE = 1;
inline constexpr std::int32_t MODE_INSERT = 2;
inline constexpr std::int32_t MODE_REPLACE = 4;

// file_entry kinds.
inline constexpr std::uint8_t KIND_FILE = 1;
inline constexpr std::uint8_t KIND_DIR = 2;

// up(x): x rounded up to a whole number of sectors; sectors(x): that number.
constexpr std::int32_t up(std::int32_t x) { return (x + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE; }
constexpr std::int32_t sectors(std::int32_t x) { return (x + SECTOR_SIZE - 1) / SECTOR_SIZE; }

struct dir_entry {
  char name[DIR_NAME_MAX + 1] = {};  // upper case; the root is "\" (recorded as the single byte 0)
  std::int32_t parent = 0;           // number (1-based) of the parent directory; the root's is 1
  std::int32_t extent = 0;           // first sector of the extent, set by the layout
  std::int32_t children = 0;         // file_entry records whose parent is this directory
  std::int32_t size = 68;            // bytes of the extent as accounted so far ("." and "..")
};

struct file_entry {
  char name[ENTRY_NAME_MAX + 1] = {};  // identifier in the image, upper case
  std::string source;                  // source path of a file; empty for a directory
  std::int32_t parent = 0;             // position (0-based) of the holding directory
  std::int32_t extent = 0;             // first sector, set by the layout
  std::int32_t index = 0;              // position at creation: the creation order
  std::uint8_t kind = KIND_FILE;
  std::int32_t record_length = 0;      // 33 + L, plus 1 when L is even
  win::stat_t status{};                // st_size: a file's size when entered; a directory's up(size)
};

struct build_state {
  std::int32_t emulation_type = -1;  // El Torito media type 0..4; -1 not set
  std::int32_t sector_count = 0;     // 512-byte sectors the BIOS loads; 0 not set
  std::int32_t mode = MODE_NONE;
  std::optional<std::string> output_file;
  std::optional<std::string> boot_image;
  std::optional<std::string> insert_location;
  std::int32_t path_table_size = 0;
  std::int32_t l_path_table_sector = 0;
  std::int32_t m_path_table_sector = 0;
  std::int32_t next_free_sector = 0;
  std::int32_t dir_count = 0;
  std::int32_t file_count = 0;
  bool cd_boot = false;
  int output_fd = -1;
};

// The orders the layout decides over the file table; the writers only read
// them. Both hold every entry of the table, which itself stays in creation
// order (the entry at position i is the i-th entered).
struct layout_orders {
  // Each directory's children as one run of `children` entries, the runs in
  // directory table order, each in name order: the records of the directory
  // extents as they are written.
  std::vector<const file_entry*> in_directories;
  // The same entries by extent, those of one extent in the order above: the
  // file data front to back.
  std::vector<const file_entry*> by_extent;
};

// The one build state, the two tables and the layout's orders of the loaded
// library.
extern build_state bs;
extern std::array<std::unique_ptr<dir_entry>, MAX_DIRS> dir_table;
extern std::array<std::unique_ptr<file_entry>, MAX_FILES> file_table;
extern layout_orders laid_out;
