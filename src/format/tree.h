// The format floor's own types, which its one walk fills and its callers
// (the reader, the check, and whoever holds a tree) use: the image_node
// records of an image's directory structure, the facts read with them, the
// tree that holds both as a value, and their bounds.
//
// The nodes stand in this order: one node per directory from the L path
// table (node n is directory number n, the root first), then the records of
// directory 1's extent in record order, then those of directory 2, and so on.
// A subdirectory therefore has a node from the path table (kind 2), met
// first by every lookup, and a node for its record in its parent (kind 4).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/records.h"

// The most nodes the reader keeps, directories and records together, and so
// the most the check walks: far more than a build can make (24576
// directories and 65536 files), yet a bound, so that a crafted image of tiny
// records cannot make the tree outgrow the memory.
inline constexpr std::size_t MAX_TREE_NODES = std::size_t{1} << 21;

inline constexpr std::uint8_t NODE_FILE = 1;        // a file's record
inline constexpr std::uint8_t NODE_DIRECTORY = 2;   // a directory from the path table
inline constexpr std::uint8_t NODE_DIR_RECORD = 4;  // a directory's record, "." and ".." included

struct image_node {
  std::uint32_t extent = 0;
  // Kind 2: the parent directory's number from the path table (0 for the
  // root). Kinds 1 and 4: the number of the directory whose extent holds
  // the record.
  std::uint32_t parent = 0;
  std::string name;  // the whole identifier; "." and ".." for the self and parent records, "\" for the root
  std::uint8_t kind = 0;
  // Kinds 1 and 4: the record's Data Length. Kind 2: the length of the
  // directory's extent, from its "." record.
  std::uint32_t size = 0;
  // Kinds 1 and 4: where the record starts in the holding directory's extent.
  std::uint32_t record_offset = 0;
};

// What the reading found besides the nodes.
struct image_facts {
  std::uint64_t image_bytes = 0;
  std::array<std::uint8_t, SECTOR_SIZE> volume_descriptor{};  // the bytes of sector 16
  primary_descriptor primary;
  std::uint32_t terminator_sector = 0;          // the sector of the set terminator
  std::optional<std::uint32_t> catalog_sector;  // from the boot record, when there is one
  std::uint32_t boot_record_sector = 0;         // the sector of that boot record
  std::optional<boot_entry> boot;               // the catalog's default entry, when it is sound
  std::vector<boot_image_entry> boot_entries;   // every entry that loads a boot image, the default first
  bool catalog_runs_on = false;                 // the catalog's sections run past its sector

  // What other tools write and the updater does not follow; the reader and
  // the check accept it all.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> other_descriptors;  // sector and type of each further descriptor
  std::optional<std::uint32_t> udf_sector;  // where a UDF recognition sequence names its NSR descriptor
  bool partition_table = false;             // the system area holds an MBR partition table
  std::optional<std::string> multi_extent_file;  // the first file recorded in more than one extent
  std::optional<std::string> system_use_record;  // the first directory holding a record with a System Use area

  // What the check finds in fields outside what ECMA-119 allows that change
  // nothing a reader reads (a date, a reserved flag, a volume sequence...), one
  // line each as the check says it: the tree is read with them.
  std::vector<std::string> field_findings;
};

class image_tree {
 public:
  // Makes the root node the only node: `name`, `extent`, parent 0, size 2048,
  // kind 2. The directory count is 1.
  void reset(std::string_view name, std::uint32_t extent);
  // Empties the tree and forgets the facts.
  void clear();

  // Appends a node at the tail; a kind 2 node counts as a directory.
  image_node* append(std::string_view name, std::uint32_t extent, std::uint32_t parent, std::uint32_t size,
                     std::uint8_t kind, std::uint32_t record_offset = 0);

  // The number of kind 2 nodes, the root included.
  std::int32_t dir_count() const { return directories_; }
  std::size_t size() const { return nodes_.size(); }

  // Directory number n (the root for 0 and 1); nothing when there is none.
  const image_node* dir_by_number(std::int64_t n) const;
  // The node at a 0-based position; nothing past the end.
  const image_node* node_at(std::size_t position) const;
  // The number of the directory whose extent this is (the first in number
  // order), or -1.
  std::int32_t dir_number_of_extent(std::uint32_t extent) const;
  // The records read from directory number n's extent, in record order;
  // empty before its extent was read.
  std::span<const image_node> records_of(std::int32_t n) const;
  // The first node in order with exactly this name (byte for byte) and parent.
  const image_node* node_by_name_and_parent(std::string_view name, std::uint32_t parent) const;
  // The node that a backslash path from the root names ("\" is the root), or
  // nothing. The node itself, not merely the first node with its extent: an
  // empty file shares its extent with the file laid out behind it.
  const image_node* resolve_path(std::string_view path) const;
  // The image path of a node ("\I386\ACPI.SYS"), from the directories' parents.
  std::string path_of(const image_node& node) const;
  // The path of directory number n.
  std::string dir_path(std::int32_t number) const;

  image_facts facts;

 private:
  friend struct tree_reading;
  std::vector<image_node> nodes_;
  std::int32_t directories_ = 0;
  // Made once the records are read, so that lookups by extent and listings
  // take time in the records, not in the records times the directories:
  // where each directory's records begin (one more entry at the end), and
  // the directories' extents in order with their numbers.
  std::vector<std::size_t> first_record_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> by_extent_;
  void index();
};
