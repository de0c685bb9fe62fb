// dirl: the directory structure of an existing image, read back into the
// image_node list that replacement and insertion find their way by.
//
// The list holds, in this order: one node per directory from the L path
// table (node n is directory number n, the root first), then the records of
// directory 1's extent in record order, then those of directory 2, and so on.
// A subdirectory therefore has a node from the path table (kind 2), met
// first by every lookup, and a node for its record in its parent (kind 4).
//
// Reading checks the image as it goes and refuses one that is not safe to
// change: the answer then names what is wrong and the list is empty.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "iso/records.h"
#include "kavry.h"
#include "update/image_source.h"

// The sectors that `bytes` take, in 64 bits: a length read from an image may
// come close to 4 GiB, where kavry.h's 32-bit sectors() would overflow.
constexpr std::uint64_t sectors_of(std::uint64_t bytes) { return (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE; }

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
  std::optional<boot_entry> boot;               // the catalog's default entry, when it is sound
};

// Reads the image that `read` serves (`image_bytes` long) into the list and
// the facts. Answers nothing when it was read, else what is wrong with it;
// the list is then empty. Neither logs nor touches the machine.
std::optional<std::string> read_image(const image_reader& read, std::uint64_t image_bytes);

// Reads the records of every directory the path table named into the list
// (the second half of read_image).
std::optional<std::string> process_files(const image_reader& read);

// The library's entry: reads the image open on `descriptor`. Answers nothing
// when it was read, else the line to log.
std::optional<std::string> read_image_structure(int descriptor);

// The facts of the last reading.
const image_facts& image_read();

// Makes the root node the only node: `name`, `extent`, parent 0, size 2048,
// kind 2. The directory count is 1.
void reset_node_list(std::string_view name, std::uint32_t extent);

// Appends a node at the tail; a kind 2 node counts as a directory.
image_node* append_node(std::string_view name, std::uint32_t extent, std::uint32_t parent, std::uint32_t size,
                        std::uint8_t kind, std::uint32_t record_offset = 0);

// The number of kind 2 nodes, the root included.
std::int32_t dir_count();

// Directory number n (the root for 0 and 1); nothing when there is none.
const image_node* dir_by_number(std::int64_t n);

// The node at a 0-based position of the whole list; nothing past its end.
const image_node* node_at(std::size_t position);

// The first node in list order with this extent; nothing when none has it.
const image_node* node_by_extent(std::uint32_t extent);

// The number of the directory whose extent this is, or -1.
std::int32_t dir_number_of_extent(std::uint32_t extent);

// The first node in list order with exactly this name (byte for byte) and parent.
const image_node* node_by_name_and_parent(std::string_view name, std::uint32_t parent);

// The node that a backslash path from the root names ("\" is the root), or
// nothing. The node itself, not merely the first node with its extent: an
// empty file shares its extent with the file laid out behind it.
const image_node* resolve_path(std::string_view path);

// The image path of a node ("\I386\ACPI.SYS"), from the directories' parents.
std::string path_of(const image_node& node);
