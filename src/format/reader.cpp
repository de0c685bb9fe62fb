// Reading an existing image's directory structure into an image_tree,
// checking it on the way.
#include "format/reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "conventions.h"
#include "format/check.h"
#include "format/walk.h"

namespace {

// How far past sector 16 the descriptor set may run before its terminator.
constexpr std::uint32_t max_descriptors = 32;

// Far more directories and records than a build can make (24576 and 65536),
// yet a bound: a crafted table of tiny records must not make the tree
// outgrow the memory.
constexpr std::int32_t max_directories = 65535;  // a parent number has 16 bits
constexpr std::size_t max_nodes = MAX_TREE_NODES;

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

// Whether the system area holds a partition table: an MBR with a partition
// entry in use, or the protective MBR of a GPT.
bool holds_partition_table(const image_reader& read) {
  std::uint8_t sector[SECTOR_SIZE];
  if (!read_exactly(read, 0, sector, SECTOR_SIZE)) return false;
  constexpr int table = 446;
  constexpr int entry_size = 16;
  constexpr int entry_type = 4;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    if (sector[table + i * entry_size + entry_type] != 0) return true;
  }
  return false;
}

// The first sector of a UDF volume recognition sequence behind the
// terminator (ECMA-167 2/8.3), if there is one: the descriptors there carry
// "BEA01", "NSR02" or "NSR03" where a volume descriptor carries "CD001".
std::optional<std::uint32_t> udf_recognition(const image_reader& read, std::uint32_t terminator) {
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint32_t s = terminator + 1; s <= terminator + max_descriptors; ++s) {
    if (!read_exactly(read, std::uint64_t{s} * SECTOR_SIZE, sector, SECTOR_SIZE)) return std::nullopt;
    const std::string id(reinterpret_cast<const char*>(sector + VD_STANDARD_ID), VD_STANDARD_ID_SIZE);
    if (id == "NSR02" || id == "NSR03") return s;
    if (id != "BEA01" && id != "TEA01" && id != "BOOT2" && id != "CD001") return std::nullopt;
  }
  return std::nullopt;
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

  // The rest of the set up to the terminator. An El Torito boot record names
  // the catalog; other descriptors (a Joliet tree, an enhanced or partition
  // descriptor) are noted for the updater, which cannot follow them, and
  // the check judges them all.
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint32_t s = PVD_SECTOR + 1; s <= PVD_SECTOR + max_descriptors; ++s) {
    if (!read_exactly(read, std::uint64_t{s} * SECTOR_SIZE, sector, SECTOR_SIZE))
      return refused(describe("the volume descriptor set ends at sector %u without a terminator", s));
    auto type = decode_descriptor_type({sector, SECTOR_SIZE});
    // An enhanced volume descriptor (ISO 9660:1999) is a supplementary one of version 2.
    if (!type && std::memcmp(sector + VD_STANDARD_ID, VD_STANDARD_ID_TEXT, VD_STANDARD_ID_SIZE) == 0 &&
        sector[VD_TYPE] == VD_TYPE_SUPPLEMENTARY && sector[VD_VERSION] == 2)
      type = VD_TYPE_SUPPLEMENTARY;
    if (!type) return refused(describe("the volume descriptor set has no terminator before sector %u", s));
    if (type == VD_TYPE_TERMINATOR) {
      facts.terminator_sector = s;
      break;
    }
    const auto catalog = decode_boot_record({sector, SECTOR_SIZE});
    if (!catalog || facts.catalog_sector) {
      facts.other_descriptors.push_back({s, *type});
      continue;
    }
    if (!inside(facts, *catalog, SECTOR_SIZE))
      return refused(describe("the boot record points at sector %u, outside the image", *catalog));
    facts.catalog_sector = *catalog;
    facts.boot_record_sector = s;
  }
  if (facts.terminator_sector == 0) return refused(describe("the volume descriptor set has no terminator"));
  facts.udf_sector = udf_recognition(read, facts.terminator_sector);
  facts.partition_table = holds_partition_table(read);

  if (facts.catalog_sector) {
    std::uint8_t catalog[SECTOR_SIZE];
    if (!read_exactly(read, std::uint64_t{*facts.catalog_sector} * SECTOR_SIZE, catalog, SECTOR_SIZE))
      return refused(describe("the boot catalog at sector %u cannot be read", *facts.catalog_sector));
    facts.boot = decode_boot_catalog({catalog, SECTOR_SIZE});
    facts.boot_entries = decode_boot_entries({catalog, SECTOR_SIZE}, facts.catalog_runs_on);
  }
  return std::nullopt;
}

// The L path table, a sector at a time: the memory follows the records
// there are, not the size the descriptor claims.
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
  if (size > MAX_PATH_TABLE_BYTES)
    return refused(describe("the path table of %u bytes is longer than %d directories take", size,
                            static_cast<int>(max_directories)));

  step_result result;
  const auto read_sector = [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
    return read_exactly(read, (std::uint64_t{first} + n) * SECTOR_SIZE, bytes, length);
  };
  const auto end = walk_path_table_sectors(size, table_order::little, read_sector,
                                           [&](std::uint64_t, const path_record& record) {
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
  if (end.how == path_table_end::unreadable)
    return refused(describe("the path table at sector %u cannot be read", first));
  if (end.how == path_table_end::runs_past)
    return refused(describe("the path table record at byte %llu runs past the table's %u bytes",
                            static_cast<unsigned long long>(end.offset), size));
  if (!result && tree.dir_count() == 0) return refused(describe("the path table holds no record"));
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
  image_facts& facts = tree.facts;
  const std::int32_t directories = tree.dir_count();
  // A directory's path is only made for a message: a deep tree would make
  // every path long.
  const auto name = [&](std::int32_t b) { return tree.dir_path(b); };
  std::uint8_t sector[SECTOR_SIZE];
  // The length of each directory comes from its "." record first, so that
  // the directories can be checked apart before their records are walked.
  // "." is read with its sector: a System Use area may make it longer than
  // 34 bytes.
  for (std::int32_t b = 1; b <= directories; ++b) {
    image_node& dir = tree.nodes_[static_cast<std::size_t>(b - 1)];
    if (!read_exactly(read, std::uint64_t{dir.extent} * SECTOR_SIZE, sector, SECTOR_SIZE))
      return refused(describe("directory %s at sector %u cannot be read", name(b).c_str(), dir.extent));
    const auto record = decode_dir_record({sector, SECTOR_SIZE}, 0);
    if (!record || !record->is_self() || record->extent != dir.extent)
      return refused(describe("directory %s at sector %u does not begin with a '.' record pointing at itself",
                              name(b).c_str(), dir.extent));
    if (record->data_length == 0 || record->data_length % SECTOR_SIZE != 0)
      return refused(describe("directory %s at sector %u is %u bytes long, not a whole number of sectors",
                              name(b).c_str(), dir.extent, record->data_length));
    if (!inside(facts, dir.extent, record->data_length))
      return refused(describe("directory %s at sector %u runs past the image's end", name(b).c_str(), dir.extent));
    dir.size = record->data_length;
  }
  if (auto apart = check_directories_apart(tree)) return apart;

  // Each directory a sector at a time: a record never crosses a sector's end.
  std::vector<std::size_t> first_record;
  for (std::int32_t b = 1; b <= directories; ++b) {
    first_record.push_back(tree.size());
    const image_node dir = tree.nodes_[static_cast<std::size_t>(b - 1)];
    const std::uint32_t sectors = dir.size / SECTOR_SIZE;
    step_result result;
    // A file of several extents: the record before had "more extents follow".
    bool continued = false;
    for (std::uint32_t s = 0; s < sectors && !result; ++s) {
      if (!read_exactly(read, (std::uint64_t{dir.extent} + s) * SECTOR_SIZE, sector, SECTOR_SIZE))
        return refused(describe("directory %s at sector %u cannot be read", name(b).c_str(), dir.extent));
      const auto bad = walk_dir_records({sector, SECTOR_SIZE}, [&](std::size_t at, const dir_record& record) {
        const std::size_t p = std::size_t{s} * SECTOR_SIZE + at;
        if (!inside(facts, record.extent, record.data_length)) {
          result = refused(describe("%s in directory %s points outside the image (sector %u, %u bytes)",
                                    node_name(record).c_str(), name(b).c_str(), record.extent, record.data_length));
        } else if (tree.size() >= max_nodes) {
          result = refused(describe("the directories hold more than %zu records",
                                    max_nodes - static_cast<std::size_t>(directories)));
        } else {
          const image_node* node =
              tree.append(node_name(record), record.extent, static_cast<std::uint32_t>(b), record.data_length,
                          record.is_directory() ? NODE_DIR_RECORD : NODE_FILE, static_cast<std::uint32_t>(p));
          const bool more = (record.flags & DR_FLAG_MULTI_EXTENT) != 0;
          if ((more || continued) && !facts.multi_extent_file) facts.multi_extent_file = tree.path_of(*node);
          continued = more;
          if (record.length > dir_record_length(record.identifier.size()) && !facts.system_use_record)
            facts.system_use_record = tree.dir_path(b);
        }
        return !result;
      });
      if (bad)
        return refused(describe("the record at byte %zu of directory %s is malformed",
                                std::size_t{s} * SECTOR_SIZE + *bad, name(b).c_str()));
    }
    if (result) return result;
  }
  first_record.push_back(tree.size());
  tree.first_record_ = std::move(first_record);
  tree.index();
  return std::nullopt;
}

step_result read_image(const image_reader& source, std::uint64_t image_bytes, image_tree& tree) {
  // Records are read a sector at a time, mostly in order: the reads go to
  // the image in blocks.
  const image_reader read = block_reader(source, 64 * 1024);
  tree.clear();
  tree.facts.image_bytes = image_bytes;
  step_result result;
  try {
    result = read_descriptors(read, tree.facts);
    if (!result) result = read_path_table(read, tree);
    if (!result) result = process_files(read, tree);
    // The reader and the check must not disagree: an image the check finds
    // inconsistent is refused with the check's first finding.
    if (!result) {
      const std::vector<std::string> findings = check_image(read, image_bytes);
      if (!findings.empty()) result = refused(findings.front());
    }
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
  first_record_.clear();
  by_extent_.clear();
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
  first_record_.clear();
  by_extent_.clear();
}

void image_tree::index() {
  by_extent_.clear();
  for (std::int32_t n = 1; n <= directories_; ++n) by_extent_.push_back({nodes_[static_cast<std::size_t>(n - 1)].extent, n});
  // Stable: of two directories at one extent the lower number comes first.
  std::stable_sort(by_extent_.begin(), by_extent_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::span<const image_node> image_tree::records_of(std::int32_t n) const {
  if (n < 1 || static_cast<std::size_t>(n) >= first_record_.size()) return {};
  const std::size_t first = first_record_[static_cast<std::size_t>(n - 1)];
  return {nodes_.data() + first, first_record_[static_cast<std::size_t>(n)] - first};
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
  // The index is made again once the records are read.
  first_record_.clear();
  by_extent_.clear();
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
  if (by_extent_.size() == static_cast<std::size_t>(directories_) && directories_ > 0) {
    const auto found = std::lower_bound(by_extent_.begin(), by_extent_.end(), extent,
                                        [](const auto& entry, std::uint32_t e) { return entry.first < e; });
    return found != by_extent_.end() && found->first == extent ? found->second : -1;
  }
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
// chain ends at the root. The names are gathered first and joined once, so
// that a deep directory's path takes time in its length.
std::string image_tree::dir_path(std::int32_t number) const {
  std::vector<const std::string*> names;
  std::size_t length = 0;
  while (number > 1 && number <= directories_) {
    const image_node& dir = nodes_[static_cast<std::size_t>(number - 1)];
    names.push_back(&dir.name);
    length += dir.name.size() + 1;
    if (dir.parent >= static_cast<std::uint32_t>(number)) break;
    number = static_cast<std::int32_t>(dir.parent);
  }
  if (names.empty()) return "\\";
  std::string path;
  path.reserve(length);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    path += '\\';
    path += **name;
  }
  return path;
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
