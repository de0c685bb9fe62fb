// Reading an existing image's directory structure into an image_tree,
// judged on the way by the image walk.
#include "format/reader.h"

#include <algorithm>
#include <new>
#include <vector>

#include "format/image_walk.h"

step_result read_image(const image_reader& source, std::uint64_t image_bytes, image_tree& tree) {
  // Records are read a sector at a time, mostly in order: the reads go to
  // the image in blocks.
  const image_reader read = block_reader(source, 64 * 1024);
  tree.clear();
  tree.facts.image_bytes = image_bytes;
  step_result result;
  try {
    // One walk reads the tree and judges each record as it goes. The tree's
    // own reasons come first; then an image with a finding that changes what
    // is read is refused with the first such finding. What is left are
    // fields outside the standard, handed on with the tree.
    image_walk walk(read, image_bytes, &tree);
    walk_image(walk);
    if (walk.reading->refusal) {
      result = abandoned{std::move(walk.reading->refusal->second), false};
    } else if (walk.first_structural) {
      result = abandoned{std::move(*walk.first_structural), false};
    } else {
      for (std::size_t i = 0; i < walk.lines.size(); ++i)
        (walk.kinds[i] == check_kind::boot ? tree.facts.boot_findings : tree.facts.field_findings)
            .push_back(std::move(walk.lines[i]));
    }
  } catch (const std::bad_alloc&) {
    result = abandoned{describe("there is not memory enough to read the image's structure"), false};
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
