// The one walk over an image's structure: the volume descriptors, the path
// tables, every directory extent and the boot catalog, each record read once,
// judged against ECMA-119 and El Torito as it is decoded and, when a tree was
// asked for, handed to it. `check` asks for the findings alone; `ls`, the
// updater and status ask for the tree as well.
//
// The image may be hostile. Every offset and length is held against the
// image's size before it is read, directories are walked in path table order
// (a parent number must name an earlier directory, so parents cannot form a
// cycle), no sector of a directory is walked twice, and the tables kept are
// bounded: at most 65535 directories (parent numbers are 16-bit), at most
// MAX_TREE_NODES records (format/tree.h), a bounded number of lines.
//
// Internal to the format floor: check.cpp and reader.cpp are its two callers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "format/image_source.h"
#include "format/records.h"
#include "format/tree.h"

inline constexpr std::uint64_t SECTOR_BYTES = SECTOR_SIZE;
inline constexpr std::uint64_t SYSTEM_AREA_SECTORS = 16;
// Lines beyond this are summed up in one last line.
inline constexpr std::size_t MAX_LINES = 100;
// Parent Directory Numbers are 16-bit: no table can name more directories.
inline constexpr std::size_t MAX_DIRECTORIES = 65535;
// Records kept for the overlap test: far more than any image the builder
// writes holds (65536 files), few enough to keep the memory small.
inline constexpr std::size_t MAX_ITEMS = std::size_t{1} << 20;
// Volume descriptors looked at after the primary before giving up on a terminator.
inline constexpr std::uint64_t MAX_DESCRIPTORS = 32;

// One directory of a tree, numbered as in its path tables (index + 1).
struct walked_directory {
  std::string name;
  std::uint32_t extent = 0;
  std::uint32_t parent = 0;     // a valid earlier number, 0 when the table's was not
  std::uint64_t length = 0;     // Data Length from its record in the parent
  bool has_record = false;      // its record in the parent was seen
  bool walked = false;          // its extent was read
  std::uint64_t walked_length = 0;
};

// The directories of one tree as its path tables number them.
struct tree_directories {
  std::vector<walked_directory> dirs;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> by_name;  // (parent, identifier) -> number
  bool from_l_table = false;  // numbered by the L table, as the image's tree is
};

// The rules of the tree being walked, handed to every step of its walk: the
// primary's tree, or a supplementary descriptor's (Joliet, ISO 9660:1999),
// whose lines say so, whose identifiers are of its own character set and
// whose files are the primary tree's files seen by another name.
struct tree_rules {
  bool primary = true;
  std::string prefix;             // put before each of its lines: "" for the primary's
  primary_descriptor descriptor;  // the descriptor that roots it
  std::uint16_t volume_sequence = 1;
};

// Something that takes sectors: two of them must never share one.
enum class item_kind { system_area, descriptors, l_path_table, m_path_table, directory, stray_directory, file };
struct item {
  std::uint64_t start = 0;
  std::uint64_t end = 0;        // first sector after it
  item_kind kind = item_kind::file;
  std::uint32_t dir = 0;        // directory number: the directory itself, or the one holding the record
  std::uint64_t record = 0;     // byte position of the record of a file or stray directory
  std::uint8_t tree = 0;        // the tree whose directories `dir` numbers: 0 the primary's
};

// What a finding tells. Most change what a reader reads (a length, a
// location, a record that hides another); some only say that a field lies
// outside what ECMA-119 allows while every reader reads the image the same
// (a date, a reserved flag, the volume sequence, the characters of a name).
// The tree is handed on with those of the second kind.
enum class finding { structure, field };

// Where the reading of the tree refuses the image, in the order the reasons
// are told: every directory's length from its "." comes before the records,
// so a directory's records are taken as the walk meets it, and its length
// read then too, but a reason of a later stage gives way to one of an
// earlier stage met after it.
enum class reading_stage { descriptors = 1, catalog, path_table, self_records, apart, records };

// What the walk builds when a tree was asked for.
struct tree_reading {
  image_tree& tree;
  std::optional<std::pair<reading_stage, std::string>> refusal;
  std::vector<std::size_t> first_record;  // where each directory's records begin
  bool continued = false;  // the record before had "more extents follow"
  // The directories whose length the tree has from their "." (numbers 1 to
  // this), read as the walk meets them; and whether one runs over another,
  // which ends the walk of records: only the lengths are read further.
  std::int32_t lengths_read = 0;
  bool overlap = false;
  std::vector<std::uint32_t> starts;  // the directories' extents in order, made at the first need

  // The length of directory number n's extent, from its "." record.
  static void set_directory_size(image_tree& tree, std::int32_t n, std::uint32_t size) {
    tree.nodes_[static_cast<std::size_t>(n - 1)].size = size;
  }
  // Makes the tree's index once its records are read.
  static void finish(image_tree& tree, std::vector<std::size_t> first_record) {
    tree.first_record_ = std::move(first_record);
    tree.index();
  }
};

struct image_walk {
  image_walk(const image_reader& reader, std::uint64_t image_bytes, image_tree* tree)
      : read(reader), bytes(image_bytes), sectors(image_bytes / SECTOR_BYTES) {
    if (tree) reading.emplace(tree_reading{*tree, std::nullopt, {}, false, 0, false, {}});
  }

  const image_reader& read;
  const std::uint64_t bytes;
  const std::uint64_t sectors;
  std::optional<tree_reading> reading;

  std::vector<std::string> lines;
  std::vector<finding> kinds;  // of each line
  // The first finding that changes what is read, kept past the lines' bound.
  std::optional<std::string> first_structural;
  bool read_failed = false;
  std::vector<item> items;
  bool items_full = false;
  std::size_t records = 0;  // directory records walked, "." and ".." included
  bool too_many_records = false;
  std::map<std::uint64_t, std::uint64_t> walked;  // first sector -> end of each walked directory
  std::uint64_t descriptors_end = PVD_SECTOR + 1;
  std::optional<std::uint32_t> catalog_sector;
  // The catalog's sector, read with the descriptors; nothing when it could not be.
  std::optional<std::array<std::uint8_t, SECTOR_SIZE>> catalog;
  primary_descriptor primary;
  std::uint16_t volume_sequence = 1;  // the primary volume descriptor's Volume Sequence Number
  std::vector<std::uint32_t> supplementary;  // the sectors of the supplementary descriptors
  // An enhanced volume descriptor (ISO 9660:1999) allows any identifier.
  bool any_identifier = false;
  // The trees walked, the primary's first: the overlap lines name their directories.
  std::vector<tree_directories> trees;
};

// ---- Shared by every step (image_walk.cpp) -------------------------------------

std::string number(std::uint64_t value);
// An identifier as it may be shown: printable ASCII as it is, other bytes as \xNN.
std::string shown(const std::string& identifier);
// The walk ends early: too many lines (unless a tree is read, which needs every
// record), a read that failed, too many records, or a refusal of the tree.
bool done(const image_walk& walk);
void report(image_walk& walk, const tree_rules& rules, const std::string& line, finding kind = finding::structure);
bool read_at(image_walk& walk, const tree_rules& rules, std::uint64_t offset, std::uint8_t* destination,
             std::size_t length);
bool inside(const image_walk& walk, std::uint64_t extent, std::uint64_t length);
// Whether `length` bytes from sector `extent` lie inside the image, to the
// byte. An empty extent may point at the sector right behind the image's end,
// where the builder puts an empty file laid out last.
bool inside_bytes(const image_walk& walk, std::uint32_t extent, std::uint64_t length);
// Reports when the two halves of a both-byte-order field differ.
void both_halves(image_walk& walk, const tree_rules& rules, const std::string& where, const char* field,
                 const std::uint8_t* both);
void both_halves_16(image_walk& walk, const tree_rules& rules, const std::string& where, const char* field,
                    const std::uint8_t* both);
// The reading of the tree refuses the image for `message` at `stage`.
void refuse(image_walk& walk, reading_stage stage, std::string message);
// True while a tree is read and nothing has refused it.
bool reading_tree(const image_walk& walk);

// ---- Volume descriptors (walk_descriptors.cpp) ---------------------------------

// The primary volume descriptor; false when nothing further can be read with it.
bool walk_primary(image_walk& walk, const tree_rules& rules);
// Sector 17 to the terminator, and the catalog the boot record names.
void walk_descriptor_set(image_walk& walk, const tree_rules& rules);
// The rules of the supplementary descriptor at `sector`, when it roots a tree
// of its own; its own findings are reported.
std::optional<tree_rules> supplementary_rules(image_walk& walk, const tree_rules& primary, std::uint32_t sector);

// ---- Path tables (walk_path_tables.cpp) ----------------------------------------

// Both tables, record by record, and the directories they number into `tree`.
bool walk_path_tables(image_walk& walk, const tree_rules& rules, tree_directories& tree);

// ---- Directory records (walk_directories.cpp) ----------------------------------

// The tree `rules` names: its path tables and every directory they number.
void walk_tree(image_walk& walk, const tree_rules& rules);
// Reports an identifier with bytes a reader would show otherwise.
void judge_identifier(image_walk& walk, const tree_rules& rules, const std::string& where,
                      const std::string& identifier, bool directory);
// The fields of any directory record besides its extent and length: its
// volume, interleaving, extended attributes, flags and date.
void judge_record_fields(image_walk& walk, const tree_rules& rules, const std::string& where,
                         const dir_record& record, const std::uint8_t* bytes);
std::string dir_path(const std::vector<walked_directory>& dirs, std::uint32_t own);
std::string child_path(const std::vector<walked_directory>& dirs, std::uint32_t own, const std::string& name);

// ---- Extents and their overlaps (walk_extents.cpp) -----------------------------

void add_item(image_walk& walk, const tree_rules& rules, const item& given);
// Sorted by first sector, each item must begin after every earlier one ends.
void judge_overlaps(image_walk& walk);

// ---- Boot catalog (walk_boot_catalog.cpp) --------------------------------------

void judge_boot_catalog(image_walk& walk);

// ---- The walk (image_walk.cpp) -------------------------------------------------

// Walks the image; the findings are in walk.lines, and when a tree is read,
// the tree and its refusal in walk.reading.
void walk_image(image_walk& walk);
