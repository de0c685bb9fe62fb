// Reading an existing image's directory structure into an image_tree,
// checking it on the way.
#include "format/reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "conventions.h"
#include "format/walk.h"

namespace {

// How far past sector 16 the descriptor set may run before its terminator.
constexpr std::uint32_t max_descriptors = 32;

// Far more directories and records than a build can make (24576 and 65536),
// yet a bound: a crafted table of tiny records must not make the tree
// outgrow the memory.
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

step_result refused(std::string message) { return abandoned{std::move(message), false}; }

// Reads exactly `length` bytes at `offset`; false on a failed or short read.
bool read_exactly(const image_reader& read, std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
  return read(offset, destination, length) == static_cast<std::int64_t>(length);
}

// Whether `length` bytes from sector `extent` lie inside the image. An empty
// extent may point at the sector right behind the image's end, where the
// builder puts an empty file laid out last.
bool inside(const image_facts& facts, std::uint32_t extent, std::uint64_t length) {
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

step_result read_descriptors(const image_reader& read, image_facts& facts) {
  if (facts.image_bytes < std::uint64_t{PVD_SECTOR + 1} * SECTOR_SIZE)
    return refused(describe("the image is %llu bytes long, too short to hold a volume descriptor at sector %d",
                            static_cast<unsigned long long>(facts.image_bytes), static_cast<int>(PVD_SECTOR)));
  if (!read_exactly(read, std::uint64_t{PVD_SECTOR} * SECTOR_SIZE, facts.volume_descriptor.data(), SECTOR_SIZE))
    return refused(describe("sector %d cannot be read", static_cast<int>(PVD_SECTOR)));
  const auto primary = decode_primary_descriptor(facts.volume_descriptor);
  if (!primary) return refused(describe("sector %d is not a primary volume descriptor", static_cast<int>(PVD_SECTOR)));
  facts.primary = *primary;
  if (primary->logical_block_size != SECTOR_SIZE)
    return refused(describe("the logical block size is %u, not %d", primary->logical_block_size,
                            static_cast<int>(SECTOR_SIZE)));
  if (std::uint64_t{primary->volume_space_size} * SECTOR_SIZE > facts.image_bytes)
    return refused(describe("the Volume Space Size is %u sectors, but the image holds only %llu bytes",
                            primary->volume_space_size, static_cast<unsigned long long>(facts.image_bytes)));

  // The rest of the set: an El Torito boot record at most, then the
  // terminator. Any other descriptor (a Joliet tree, a second primary) has
  // records of its own that a relocation would not follow.
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint32_t s = PVD_SECTOR + 1; s <= PVD_SECTOR + max_descriptors; ++s) {
    if (!read_exactly(read, std::uint64_t{s} * SECTOR_SIZE, sector, SECTOR_SIZE))
      return refused(describe("the volume descriptor set ends at sector %u without a terminator", s));
    const auto type = decode_descriptor_type({sector, SECTOR_SIZE});
    if (!type) return refused(describe("the volume descriptor set has no terminator before sector %u", s));
    if (type == VD_TYPE_TERMINATOR) {
      facts.terminator_sector = s;
      break;
    }
    const auto catalog = decode_boot_record({sector, SECTOR_SIZE});
    if (!catalog || facts.catalog_sector)
      return refused(
          describe("sector %u holds a volume descriptor of type %d, which the updater cannot keep consistent", s,
                   static_cast<int>(*type)));
    if (!inside(facts, *catalog, SECTOR_SIZE))
      return refused(describe("the boot record points at sector %u, outside the image", *catalog));
    facts.catalog_sector = *catalog;
  }
  if (facts.terminator_sector == 0) return refused(describe("the volume descriptor set has no terminator"));

  if (facts.catalog_sector) {
    std::uint8_t catalog[SECTOR_SIZE];
    if (!read_exactly(read, std::uint64_t{*facts.catalog_sector} * SECTOR_SIZE, catalog, SECTOR_SIZE))
      return refused(describe("the boot catalog at sector %u cannot be read", *facts.catalog_sector));
    facts.boot = decode_boot_catalog({catalog, SECTOR_SIZE});
  }
  return std::nullopt;
}

step_result read_path_table(const image_reader& read, image_tree& tree) {
  const image_facts& facts = tree.facts;
  const std::uint32_t size = facts.primary.path_table_size;
  const std::uint32_t first = facts.primary.l_path_table;
  if (size == 0) return refused(describe("the path table is empty"));
  if (!inside(facts, first, size))
    return refused(describe("the path table of %u bytes at sector %u runs past the image's end", size, first));
  if (facts.primary.m_path_table != 0 && !inside(facts, facts.primary.m_path_table, size))
    return refused(describe("the M path table of %u bytes at sector %u runs past the image's end", size,
                            facts.primary.m_path_table));

  std::vector<std::uint8_t> table(size);
  if (!read_exactly(read, std::uint64_t{first} * SECTOR_SIZE, table.data(), size))
    return refused(describe("the path table at sector %u cannot be read", first));

  step_result result;
  const auto bad = walk_path_table(table, table_order::little, [&](std::size_t, const path_record& record) {
    const bool root = record.identifier[0] == '\0';
    const std::int32_t number = tree.dir_count() + 1;
    if (number == 1 && !root) {
      result = refused(describe("the first path table record is not the root's"));
    } else if (number > 1 && root) {
      result = refused(describe("path table record %d is a second root", static_cast<int>(number)));
    } else if (number > 1 && (record.parent < 1 || record.parent >= number)) {
      result = refused(describe("path table record %d (%s) names parent %u, not an earlier directory",
                                static_cast<int>(number), record.identifier.c_str(), record.parent));
    } else if (!inside(facts, record.extent, SECTOR_SIZE)) {
      result = refused(describe("directory %s points at sector %u, outside the image",
                                root ? "\\" : record.identifier.c_str(), record.extent));
    } else if (number > max_directories) {
      result = refused(describe("the path table names more than %d directories", static_cast<int>(max_directories)));
    } else if (root) {
      tree.reset("\\", record.extent);
    } else {
      tree.append(record.identifier, record.extent, record.parent, SECTOR_SIZE, NODE_DIRECTORY);
    }
    return !result;
  });
  if (bad) return refused(describe("the path table record at byte %zu runs past the table's %u bytes", *bad, size));
  return result;
}

// No two directories may share sectors: a relocation rewrites each
// directory once, and a loop of directories would have no end.
step_result check_directories_apart(const image_tree& tree) {
  std::vector<const image_node*> order;
  for (std::int32_t n = 1; n <= tree.dir_count(); ++n) order.push_back(tree.dir_by_number(n));
  std::sort(order.begin(), order.end(),
            [](const image_node* a, const image_node* b) { return a->extent < b->extent; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const image_node& before = *order[i - 1];
    if (std::uint64_t{before.extent} + sectors_of(before.size) > order[i]->extent)
      return refused(describe("directories %s and %s share sector %u", tree.path_of(before).c_str(),
                              tree.path_of(*order[i]).c_str(), order[i]->extent));
  }
  return std::nullopt;
}

}  // namespace

step_result process_files(const image_reader& read, image_tree& tree) {
  const image_facts& facts = tree.facts;
  const std::int32_t directories = tree.dir_count();
  // The length of each directory comes from its "." record first, so that
  // the directories can be checked apart before their records are walked.
  for (std::int32_t b = 1; b <= directories; ++b) {
    image_node& dir = tree.nodes_[static_cast<std::size_t>(b - 1)];
    const std::string name = tree.dir_path(b);
    std::uint8_t self[DR_SELF_SIZE];
    if (!read_exactly(read, std::uint64_t{dir.extent} * SECTOR_SIZE, self, sizeof self))
      return refused(describe("directory %s at sector %u cannot be read", name.c_str(), dir.extent));
    const auto record = decode_dir_record(self, 0);
    if (!record || !record->is_self() || record->extent != dir.extent)
      return refused(describe("directory %s at sector %u does not begin with a '.' record pointing at itself",
                              name.c_str(), dir.extent));
    if (record->data_length == 0 || record->data_length % SECTOR_SIZE != 0)
      return refused(describe("directory %s at sector %u is %u bytes long, not a whole number of sectors",
                              name.c_str(), dir.extent, record->data_length));
    if (!inside(facts, dir.extent, record->data_length))
      return refused(describe("directory %s at sector %u runs past the image's end", name.c_str(), dir.extent));
    dir.size = record->data_length;
  }
  if (auto apart = check_directories_apart(tree)) return apart;

  for (std::int32_t b = 1; b <= directories; ++b) {
    const image_node dir = tree.nodes_[static_cast<std::size_t>(b - 1)];
    const std::string name = tree.dir_path(b);
    std::unique_ptr<std::uint8_t[]> records(new (std::nothrow) std::uint8_t[dir.size]());
    if (!records) return refused(describe("process_files: couldn't allocate for DR"));
    if (!read_exactly(read, std::uint64_t{dir.extent} * SECTOR_SIZE, records.get(), dir.size))
      return refused(describe("directory %s at sector %u cannot be read", name.c_str(), dir.extent));
    step_result result;
    const auto bad = walk_dir_records(byte_view(records.get(), dir.size), [&](std::size_t p, const dir_record& record) {
      if (!inside(facts, record.extent, record.data_length)) {
        result = refused(describe("%s in directory %s points outside the image (sector %u, %u bytes)",
                                  node_name(record).c_str(), name.c_str(), record.extent, record.data_length));
      } else if (tree.size() >= max_nodes) {
        result = refused(describe("the directories hold more than %zu records",
                                  max_nodes - static_cast<std::size_t>(directories)));
      } else {
        tree.append(node_name(record), record.extent, static_cast<std::uint32_t>(b), record.data_length,
                    record.is_directory() ? NODE_DIR_RECORD : NODE_FILE, static_cast<std::uint32_t>(p));
      }
      return !result;
    });
    if (bad) return refused(describe("the record at byte %zu of directory %s is malformed", *bad, name.c_str()));
    if (result) return result;
  }
  return std::nullopt;
}

step_result read_image(const image_reader& read, std::uint64_t image_bytes, image_tree& tree) {
  tree.clear();
  tree.facts.image_bytes = image_bytes;
  step_result result;
  try {
    result = read_descriptors(read, tree.facts);
    if (!result) result = read_path_table(read, tree);
    if (!result) result = process_files(read, tree);
  } catch (const std::bad_alloc&) {
    result = refused(describe("there is not memory enough to read the image's structure"));
  }
  if (result) {
    const image_facts facts = tree.facts;
    tree.clear();
    tree.facts = facts;
  }
  return result;
}

// ---- The tree ------------------------------------------------------------------

void image_tree::clear() {
  nodes_.clear();
  directories_ = 0;
  facts = image_facts{};
}

void image_tree::reset(std::string_view name, std::uint32_t extent) {
  nodes_.clear();
  image_node root;
  root.name = name;
  root.extent = extent;
  root.size = SECTOR_SIZE;
  root.kind = NODE_DIRECTORY;
  nodes_.push_back(root);
  directories_ = 1;
}

image_node* image_tree::append(std::string_view name, std::uint32_t extent, std::uint32_t parent,
                               std::uint32_t size, std::uint8_t kind, std::uint32_t record_offset) {
  image_node node;
  node.name = name;
  node.extent = extent;
  node.parent = parent;
  node.size = size;
  node.kind = kind;
  node.record_offset = record_offset;
  nodes_.push_back(std::move(node));
  if (kind == NODE_DIRECTORY) ++directories_;
  return &nodes_.back();
}

const image_node* image_tree::dir_by_number(std::int64_t n) const {
  if (nodes_.empty()) return nullptr;
  if (n <= 1) return n < 0 ? nullptr : &nodes_[0];
  if (n > directories_) return nullptr;
  return &nodes_[static_cast<std::size_t>(n - 1)];
}

const image_node* image_tree::node_at(std::size_t position) const {
  return position < nodes_.size() ? &nodes_[position] : nullptr;
}

std::int32_t image_tree::dir_number_of_extent(std::uint32_t extent) const {
  for (std::int32_t n = 1; n <= directories_; ++n) {
    if (nodes_[static_cast<std::size_t>(n - 1)].extent == extent) return n;
  }
  return -1;
}

const image_node* image_tree::node_by_name_and_parent(std::string_view name, std::uint32_t parent) const {
  for (const image_node& node : nodes_) {
    if (node.parent == parent && node.name == name) return &node;
  }
  return nullptr;
}

const image_node* image_tree::resolve_path(std::string_view path) const {
  if (path.size() > 1023 || nodes_.empty()) return nullptr;
  if (path == "\\") return &nodes_[0];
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

// The chain of path table parents: each is an earlier directory, so the
// chain ends at the root.
std::string image_tree::dir_path(std::int32_t number) const {
  std::string path;
  while (number > 1 && number <= directories_) {
    const image_node& dir = nodes_[static_cast<std::size_t>(number - 1)];
    path = "\\" + dir.name + path;
    if (dir.parent >= static_cast<std::uint32_t>(number)) break;
    number = static_cast<std::int32_t>(dir.parent);
  }
  return path.empty() ? "\\" : path;
}

std::string image_tree::path_of(const image_node& node) const {
  if (node.kind == NODE_DIRECTORY) {
    const bool listed = !nodes_.empty() && &node >= nodes_.data() && &node < nodes_.data() + directories_;
    return dir_path(listed ? static_cast<std::int32_t>(&node - nodes_.data()) + 1
                           : dir_number_of_extent(node.extent));
  }
  const std::string holder = dir_path(static_cast<std::int32_t>(node.parent));
  return holder + (holder == "\\" ? "" : "\\") + node.name;
}
