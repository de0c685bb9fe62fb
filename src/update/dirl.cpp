// dirl: reading an existing image's directory structure into the image_node
// list, checking it on the way.
#include "update/dirl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/conventions.h"

namespace {

std::vector<image_node> nodes;
std::int32_t directories = 0;
image_facts facts;

// How far past sector 16 the descriptor set may run before its terminator.
constexpr std::uint32_t max_descriptors = 32;

// Far more directories and records than a build can make (MAX_DIRS and
// MAX_FILES), yet a bound: a crafted table of tiny records must not make
// the list outgrow the memory.
constexpr std::int32_t max_directories = 65535;  // a parent number has 16 bits
constexpr std::size_t max_nodes = std::size_t{1} << 21;

std::string describe(const char* format, ...) PRINTF_FORMAT(1, 2);
std::string describe(const char* format, ...) {
  char text[512];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Reads exactly `length` bytes at `offset`; false on a failed or short read.
bool read_exactly(const image_reader& read, std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
  return read(offset, destination, length) == static_cast<std::int64_t>(length);
}

// Whether `length` bytes from sector `extent` lie inside the image. An empty
// extent may point at the sector right behind the image's end, where the
// builder puts an empty file laid out last.
bool inside(std::uint32_t extent, std::uint64_t length) {
  const std::uint64_t start = std::uint64_t{extent} * SECTOR_SIZE;
  if (length == 0) return start <= facts.image_bytes;
  return start + length <= facts.image_bytes;
}

// A record's identifier as the node names it.
std::string node_name(const dir_record& record) {
  if (record.is_self()) return ".";
  if (record.is_parent()) return "..";
  const std::size_t end = record.identifier.find('\0');
  return record.identifier.substr(0, end);
}

std::optional<std::string> read_descriptors(const image_reader& read) {
  if (facts.image_bytes < std::uint64_t{PVD_SECTOR + 1} * SECTOR_SIZE)
    return describe("the image is %llu bytes long, too short to hold a volume descriptor at sector %d",
                    static_cast<unsigned long long>(facts.image_bytes), static_cast<int>(PVD_SECTOR));
  if (!read_exactly(read, std::uint64_t{PVD_SECTOR} * SECTOR_SIZE, facts.volume_descriptor.data(), SECTOR_SIZE))
    return describe("sector %d cannot be read", static_cast<int>(PVD_SECTOR));
  const auto primary = decode_primary_descriptor(facts.volume_descriptor);
  if (!primary) return describe("sector %d is not a primary volume descriptor", static_cast<int>(PVD_SECTOR));
  facts.primary = *primary;
  if (primary->logical_block_size != SECTOR_SIZE)
    return describe("the logical block size is %u, not %d", primary->logical_block_size,
                    static_cast<int>(SECTOR_SIZE));
  if (std::uint64_t{primary->volume_space_size} * SECTOR_SIZE > facts.image_bytes)
    return describe("the Volume Space Size is %u sectors, but the image holds only %llu bytes",
                    primary->volume_space_size, static_cast<unsigned long long>(facts.image_bytes));

  // The rest of the set: an El Torito boot record at most, then the
  // terminator. Any other descriptor (a Joliet tree, a second primary) has
  // records of its own that a relocation would not follow.
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint32_t s = PVD_SECTOR + 1; s <= PVD_SECTOR + max_descriptors; ++s) {
    if (!read_exactly(read, std::uint64_t{s} * SECTOR_SIZE, sector, SECTOR_SIZE))
      return describe("the volume descriptor set ends at sector %u without a terminator", s);
    const auto type = decode_descriptor_type({sector, SECTOR_SIZE});
    if (!type) return describe("the volume descriptor set has no terminator before sector %u", s);
    if (type == VD_TYPE_TERMINATOR) {
      facts.terminator_sector = s;
      break;
    }
    const auto catalog = decode_boot_record({sector, SECTOR_SIZE});
    if (!catalog || facts.catalog_sector)
      return describe("sector %u holds a volume descriptor of type %d, which the updater cannot keep consistent",
                      s, static_cast<int>(*type));
    if (!inside(*catalog, SECTOR_SIZE))
      return describe("the boot record points at sector %u, outside the image", *catalog);
    facts.catalog_sector = *catalog;
  }
  if (facts.terminator_sector == 0) return describe("the volume descriptor set has no terminator");

  if (facts.catalog_sector) {
    std::uint8_t catalog[SECTOR_SIZE];
    if (!read_exactly(read, std::uint64_t{*facts.catalog_sector} * SECTOR_SIZE, catalog, SECTOR_SIZE))
      return describe("the boot catalog at sector %u cannot be read", *facts.catalog_sector);
    facts.boot = decode_boot_catalog({catalog, SECTOR_SIZE});
  }
  return std::nullopt;
}

// The path table walk: a zero identifier length ends the records of a
// sector, the next record starts at the next sector; a record may run on
// across a sector boundary.
std::optional<std::string> read_path_table(const image_reader& read) {
  const std::uint32_t size = facts.primary.path_table_size;
  const std::uint32_t first = facts.primary.l_path_table;
  if (size == 0) return describe("the path table is empty");
  if (!inside(first, size))
    return describe("the path table of %u bytes at sector %u runs past the image's end", size, first);
  if (facts.primary.m_path_table != 0 && !inside(facts.primary.m_path_table, size))
    return describe("the M path table of %u bytes at sector %u runs past the image's end", size,
                    facts.primary.m_path_table);

  std::vector<std::uint8_t> table(size);
  if (!read_exactly(read, std::uint64_t{first} * SECTOR_SIZE, table.data(), size))
    return describe("the path table at sector %u cannot be read", first);

  std::size_t offset = 0;
  while (offset < size) {
    if (table[offset] == 0) {
      offset = (offset / SECTOR_SIZE + 1) * SECTOR_SIZE;
      continue;
    }
    const auto record = decode_path_record(table, offset, table_order::little);
    if (!record)
      return describe("the path table record at byte %zu runs past the table's %u bytes", offset, size);
    const bool root = record->identifier[0] == '\0';
    const std::int32_t number = directories + 1;
    if (number == 1 && !root) return describe("the first path table record is not the root's");
    if (number > 1 && root) return describe("path table record %d is a second root", static_cast<int>(number));
    if (number > 1 && (record->parent < 1 || record->parent >= number))
      return describe("path table record %d (%s) names parent %u, not an earlier directory",
                      static_cast<int>(number), record->identifier.c_str(), record->parent);
    if (!inside(record->extent, SECTOR_SIZE))
      return describe("directory %s points at sector %u, outside the image", root ? "\\" : record->identifier.c_str(),
                      record->extent);
    if (number > max_directories)
      return describe("the path table names more than %d directories", static_cast<int>(max_directories));
    if (root) {
      reset_node_list("\\", record->extent);
    } else {
      append_node(record->identifier, record->extent, record->parent, SECTOR_SIZE, NODE_DIRECTORY);
    }
    offset += record->size();
  }
  return std::nullopt;
}

// No two directories may share sectors: a relocation rewrites each
// directory once, and a loop of directories would have no end.
std::optional<std::string> check_directories_apart() {
  std::vector<const image_node*> order;
  for (std::int32_t n = 1; n <= directories; ++n) order.push_back(&nodes[static_cast<std::size_t>(n - 1)]);
  std::sort(order.begin(), order.end(),
            [](const image_node* a, const image_node* b) { return a->extent < b->extent; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const image_node& before = *order[i - 1];
    if (std::uint64_t{before.extent} + sectors_of(before.size) > order[i]->extent)
      return describe("directories %s and %s share sector %u", path_of(before).c_str(),
                      path_of(*order[i]).c_str(), order[i]->extent);
  }
  return std::nullopt;
}

std::string dir_path(std::int32_t number);

}  // namespace

// Reads the records of every directory the path table named.
std::optional<std::string> process_files(const image_reader& read) {
  // The length of each directory comes from its "." record first, so that
  // the directories can be checked apart before their records are walked.
  for (std::int32_t b = 1; b <= directories; ++b) {
    image_node& dir = nodes[static_cast<std::size_t>(b - 1)];
    const std::string name = dir_path(b);
    std::uint8_t self[DR_SELF_SIZE];
    if (!read_exactly(read, std::uint64_t{dir.extent} * SECTOR_SIZE, self, sizeof self))
      return describe("directory %s at sector %u cannot be read", name.c_str(), dir.extent);
    const auto record = decode_dir_record(self, 0);
    if (!record || !record->is_self() || record->extent != dir.extent)
      return describe("directory %s at sector %u does not begin with a '.' record pointing at itself", name.c_str(),
                      dir.extent);
    if (record->data_length == 0 || record->data_length % SECTOR_SIZE != 0)
      return describe("directory %s at sector %u is %u bytes long, not a whole number of sectors", name.c_str(),
                      dir.extent, record->data_length);
    if (!inside(dir.extent, record->data_length))
      return describe("directory %s at sector %u runs past the image's end", name.c_str(), dir.extent);
    dir.size = record->data_length;
  }
  if (auto apart = check_directories_apart()) return apart;

  for (std::int32_t b = 1; b <= directories; ++b) {
    const image_node dir = nodes[static_cast<std::size_t>(b - 1)];
    const std::string name = dir_path(b);
    std::unique_ptr<std::uint8_t[]> records(new (std::nothrow) std::uint8_t[dir.size]());
    if (!records) return describe("process_files: couldn't allocate for DR");
    if (!read_exactly(read, std::uint64_t{dir.extent} * SECTOR_SIZE, records.get(), dir.size))
      return describe("directory %s at sector %u cannot be read", name.c_str(), dir.extent);
    const byte_view extent{records.get(), dir.size};
    std::size_t p = 0;
    while (p < dir.size) {
      // A zero length byte ends the records of this sector; the next record
      // starts in the next sector.
      if (records[p] == 0) {
        p = (p / SECTOR_SIZE + 1) * SECTOR_SIZE;
        continue;
      }
      const auto record = decode_dir_record(extent, p);
      if (!record) return describe("the record at byte %zu of directory %s is malformed", p, name.c_str());
      if (!inside(record->extent, record->data_length))
        return describe("%s in directory %s points outside the image (sector %u, %u bytes)",
                        node_name(*record).c_str(), name.c_str(), record->extent, record->data_length);
      if (nodes.size() >= max_nodes)
        return describe("the directories hold more than %zu records", max_nodes - static_cast<std::size_t>(directories));
      append_node(node_name(*record), record->extent, static_cast<std::uint32_t>(b), record->data_length,
                  record->is_directory() ? NODE_DIR_RECORD : NODE_FILE, static_cast<std::uint32_t>(p));
      p += record->length;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_image(const image_reader& read, std::uint64_t image_bytes) {
  nodes.clear();
  directories = 0;
  facts = image_facts{};
  facts.image_bytes = image_bytes;
  std::optional<std::string> refused;
  try {
    refused = read_descriptors(read);
    if (!refused) refused = read_path_table(read);
    if (!refused) refused = process_files(read);
  } catch (const std::bad_alloc&) {
    refused = describe("there is not memory enough to read the image's structure");
  }
  if (refused) {
    nodes.clear();
    directories = 0;
  }
  return refused;
}

std::optional<std::string> read_image_structure(int descriptor) {
  const std::int64_t size = descriptor_size(descriptor);
  if (size < 0) return describe("read_image_structure: the image's size cannot be read.");
  if (auto refused = read_image(descriptor_reader(descriptor), static_cast<std::uint64_t>(size)))
    return "read_image_structure: " + *refused + ", the image is left as it is.";
  return std::nullopt;
}

const image_facts& image_read() { return facts; }

void reset_node_list(std::string_view name, std::uint32_t extent) {
  nodes.clear();
  image_node root;
  root.name = name;
  root.extent = extent;
  root.size = SECTOR_SIZE;
  root.kind = NODE_DIRECTORY;
  nodes.push_back(root);
  directories = 1;
}

image_node* append_node(std::string_view name, std::uint32_t extent, std::uint32_t parent, std::uint32_t size,
                        std::uint8_t kind, std::uint32_t record_offset) {
  image_node node;
  node.name = name;
  node.extent = extent;
  node.parent = parent;
  node.size = size;
  node.kind = kind;
  node.record_offset = record_offset;
  nodes.push_back(std::move(node));
  if (kind == NODE_DIRECTORY) ++directories;
  return &nodes.back();
}

std::int32_t dir_count() { return directories; }

const image_node* dir_by_number(std::int64_t n) {
  if (nodes.empty()) return nullptr;
  if (n <= 1) return n < 0 ? nullptr : &nodes[0];
  if (n > directories) return nullptr;
  return &nodes[static_cast<std::size_t>(n - 1)];
}

const image_node* node_at(std::size_t position) { return position < nodes.size() ? &nodes[position] : nullptr; }

const image_node* node_by_extent(std::uint32_t extent) {
  for (const image_node& node : nodes) {
    if (node.extent == extent) return &node;
  }
  return nullptr;
}

std::int32_t dir_number_of_extent(std::uint32_t extent) {
  for (std::int32_t n = 1; n <= directories; ++n) {
    if (nodes[static_cast<std::size_t>(n - 1)].extent == extent) return n;
  }
  return -1;
}

const image_node* node_by_name_and_parent(std::string_view name, std::uint32_t parent) {
  for (const image_node& node : nodes) {
    if (node.parent == parent && node.name == name) return &node;
  }
  return nullptr;
}

const image_node* resolve_path(std::string_view path) {
  if (path.size() > 1023 || nodes.empty()) return nullptr;
  if (path == "\\") return &nodes[0];
  std::int64_t parent = 1;
  const image_node* node = nullptr;
  std::size_t start = 0;
  bool any = false;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // A file on the way has no number: the next piece finds nothing.
    if (parent < 1) return nullptr;
    node = node_by_name_and_parent(piece, static_cast<std::uint32_t>(parent));
    if (!node) return nullptr;
    any = true;
    parent = node->kind == NODE_FILE ? -1 : dir_number_of_extent(node->extent);
  }
  return any ? node : nullptr;
}

namespace {

// The path of directory number n, from the chain of its path table parents;
// each is an earlier directory, so the chain ends at the root.
std::string dir_path(std::int32_t number) {
  std::string path;
  while (number > 1 && number <= directories) {
    const image_node& dir = nodes[static_cast<std::size_t>(number - 1)];
    path = "\\" + dir.name + path;
    if (dir.parent >= static_cast<std::uint32_t>(number)) break;
    number = static_cast<std::int32_t>(dir.parent);
  }
  return path.empty() ? "\\" : path;
}

}  // namespace

std::string path_of(const image_node& node) {
  if (node.kind == NODE_DIRECTORY) {
    const bool listed = !nodes.empty() && &node >= nodes.data() && &node < nodes.data() + directories;
    return dir_path(listed ? static_cast<std::int32_t>(&node - nodes.data()) + 1 : dir_number_of_extent(node.extent));
  }
  const std::string holder = dir_path(static_cast<std::int32_t>(node.parent));
  return holder + (holder == "\\" ? "" : "\\") + node.name;
}
