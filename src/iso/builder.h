// The image builder: the build list reader, the layout and the writers that
// turn the image model into an ISO 9660 image with an El Torito boot catalog.
//
// A build runs in this order: parse_cfg; layout_path_tables,
// layout_directories, layout_files; open bs.output_fd; write_boot_catalog,
// write_volume_descriptors, write_path_tables, write_directories, write_files;
// close. The layout decides every sector and every order (laid_out); the
// writers only read the model and what the layout decided, and seek and write
// bs.output_fd, so the order they are called in changes no byte. A false
// answer from a writer means the image is not good (the cause is in the log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "format/iso9660.h"
#include "format/records.h"
#include "iso/kavry.h"

// ---- Build list reader -------------------------------------------------------

enum class cfg_outcome {
  read,                   // the list was read to its end
  unreadable,             // the list could not be opened or read to its end
  stopped_no_boot_image,  // a file line came before a valid boot image
  image_unopened,         // insert or replace could not open the image
  image_changed,          // an insert or replace changed the image
  image_unchanged,        // an insert or replace stopped without changing it
};

// What the reader does with the one file line of an insert or replace list:
// the caller's updater changes the image named by the build state and
// answers the outcome (image_unopened, image_changed or image_unchanged).
// `source` and `directory` are the line's, upper-cased; `line` its number.
// The reader itself knows nothing of how an image is changed.
using image_change = cfg_outcome (*)(const std::string& source, const std::string& directory, int line);

struct left_out_line;

// Reads the build list at `path` into the build state and the image model.
// An insert or replace line is handed to `change`; without one, it is
// refused as an image that cannot be opened. Every file line of a create
// list that the model did not take goes to `left_out` when it is given.
[[nodiscard]] cfg_outcome parse_cfg(const char* path, image_change change,
                                    std::vector<left_out_line>* left_out = nullptr);

// Why a file line of a create list is not in the model.
enum class left_out_reason {
  source_missing,   // the source is not there
  source_unusable,  // the source is a folder, a pipe or a device
  too_large,        // the source is larger than an image can hold
  not_iso_name,     // the source's name is no ISO 9660 name
  table_full,       // the directory or file table is full
  bad_directory,    // its directory cannot be made ("." or "..", a name too long)
  incomplete,       // the line names no source or no directory
};

// The words a line gives the reason ("source missing", ...).
const char* left_out_word(left_out_reason reason);

// A file line that the reading of a create list left out.
struct left_out_line {
  int line = 0;           // its number in the list
  std::string text;       // the line
  std::string source;     // its source and directory, upper-cased (empty when missing)
  std::string directory;
  left_out_reason reason = left_out_reason::source_missing;
};

// The same reading of build list lines held in memory (each without its line
// end), as build_list_lines gives them: nothing is read from the home. Every
// file line of a create list that the model did not take goes to `left_out`
// when it is given, with the reason.
[[nodiscard]] cfg_outcome parse_cfg_lines(const std::vector<std::string>& lines, image_change change,
                                          std::vector<left_out_line>* left_out = nullptr);

// The source and directory of a build list line that the reader takes for a
// file line, split as it splits them (not yet upper-cased); false for any
// other line.
bool split_file_line(std::string text, std::string& source, std::string& directory);

// ---- Layout ------------------------------------------------------------------

// Each gives out sectors from bs.next_free_sector; false (logged) when the image
// would reach MAX_IMAGE_SECTORS. layout_directories also decides the order of
// every directory's records (laid_out.in_directories), and layout_files the
// order of the file data (laid_out.by_extent).
[[nodiscard]] bool layout_path_tables();
[[nodiscard]] bool layout_directories();
[[nodiscard]] bool layout_files();

// The three layout steps in their order, stopping at the first that fails.
[[nodiscard]] bool lay_out_image();

// Comparisons of file entries: negative, zero or positive.
int compare_by_name(const file_entry& a, const file_entry& b);
int compare_by_parent(const file_entry& a, const file_entry& b);
int compare_by_extent(const file_entry& a, const file_entry& b);

// Logs the directory table and the directory entries in the order of their
// records.
void dump_tables();

// ---- Writers -----------------------------------------------------------------

[[nodiscard]] bool write_boot_catalog();
[[nodiscard]] bool write_volume_descriptors();
[[nodiscard]] bool write_path_tables();
[[nodiscard]] bool write_directories();
[[nodiscard]] bool write_files();

// The five writers in their order, stopping at the first that fails.
[[nodiscard]] bool write_image();
// Gives the image its whole length, next_free_sector sectors (write_files
// ends with it).
[[nodiscard]] bool finish_image();

// A directory's name as the writers tell it in the log: its name, or nothing
// for the root (recorded as the single byte 0).
const char* logged_name(const dir_entry& dir);

// The directory record of a child in its parent's extent, dated now.
dir_record make_dir_record(const file_entry& entry);

// Writes `length` bytes at byte `offset` of `fd`; false (logged with the
// routine's name and the Win32 error code) when it fails.
[[nodiscard]] bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t length, const char* routine);

// The report of a write that failed.
void report_write_failure(const char* routine, std::size_t length, std::int64_t offset);

// The 7-byte recording date and time of now (ECMA-119 9.1.5): local time
// recorded with offset 0.
void put_date_time(std::uint8_t* destination);
