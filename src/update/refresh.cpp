// The comparison of an image with its build list, and the refresh that
// brings every changed file in with one rewrite of the image.
#include "update/refresh.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>

#include "frame/frame.h"
#include "iso/machine_image.h"
#include "platform/win32.h"
#include "update/dirl.h"

const char* currency_word(file_currency state) {
  switch (state) {
    case file_currency::same:
      return "same";
    case file_currency::changed:
      return "changed";
    case file_currency::source_missing:
      return "source missing";
    case file_currency::source_unusable:
      return "source unusable";
    case file_currency::not_in_image:
      return "not in the image";
    case file_currency::not_listed:
      return "not listed";
    case file_currency::same_size:
      return "same size";
    case file_currency::unreadable:
      return "unreadable";
  }
  return "?";
}

namespace {

// The files of the image by their paths: a lookup by path walks the whole
// list, and a comparison looks up every file of the image.
class file_index {
 public:
  explicit file_index(const image_tree& tree) : tree_(tree) {
    for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
      if (node->kind != NODE_FILE) continue;
      in_order_.push_back(&files_.emplace(tree.path_of(*node), node).first->first);
    }
  }
  // The tree it indexes, for lookups of what is no file.
  const image_tree& tree() const { return tree_; }
  // The file at `path`, or nothing (a directory there is no file).
  const image_node* find(const std::string& path) const {
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : found->second;
  }
  // The path of every file, in the image's order.
  const std::vector<const std::string*>& in_order() const { return in_order_; }

 private:
  const image_tree& tree_;
  std::unordered_map<std::string, const image_node*> files_;
  std::vector<const std::string*> in_order_;
};

constexpr std::size_t compare_block = 256 * 1024;

// The two blocks every comparison reads into, allocated once.
struct compare_buffers {
  std::unique_ptr<std::uint8_t[]> ours{new std::uint8_t[compare_block]};
  std::unique_ptr<std::uint8_t[]> theirs{new std::uint8_t[compare_block]};
};

// How the `size` bytes at `extent` of the image compare with the source's:
// `same`, `changed`, or `unreadable` when either cannot be read whole (the
// refresh then reports why).
file_currency same_bytes(int image, std::uint32_t extent, int source, std::uint32_t size, compare_buffers& buffers) {
  const image_reader read_image_bytes = descriptor_reader(image);
  const image_reader read_source = descriptor_reader(source);
  const std::uint64_t base = std::uint64_t{extent} * SECTOR_SIZE;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(compare_block, size - at));
    if (read_image_bytes(base + at, buffers.ours.get(), length) != static_cast<std::int64_t>(length))
      return file_currency::unreadable;
    if (read_source(at, buffers.theirs.get(), length) != static_cast<std::int64_t>(length))
      return file_currency::unreadable;
    if (std::memcmp(buffers.ours.get(), buffers.theirs.get(), length) != 0) return file_currency::changed;
    at += length;
  }
  return file_currency::same;
}

// How the file of the image at `path` compares with `source`, its bytes
// read; without `buffers` the bytes are not read, and a file of the image's
// size is `same_size`.
file_currency compare_file(int image, const file_index& index, const std::string& path, const std::string& source,
                           compare_buffers* buffers) {
  const image_node* node = index.find(path);
  if (!node) return file_currency::not_in_image;
  const content_source opened = open_content_source(source);
  if (opened.refused == content_source::fault::not_regular) return file_currency::source_unusable;
  if (opened.refused != content_source::fault::none) return file_currency::source_missing;
  if (opened.size != std::int64_t{node->size}) return file_currency::changed;
  if (!buffers) return file_currency::same_size;
  return same_bytes(image, node->extent, opened.descriptor.get(), node->size, *buffers);
}

file_currency compare_listed(int image, const file_index& index, const listed_file& file, compare_buffers* buffers) {
  // Sizes alone are told from what the reader found, without opening a file.
  if (!buffers && file.size >= 0) {
    const image_node* node = index.find(file.image_path);
    if (!node) return file_currency::not_in_image;
    return file.size == std::int64_t{node->size} ? file_currency::same_size : file_currency::changed;
  }
  return compare_file(image, index, file.image_path, file.source, buffers);
}

}  // namespace

step_result compare_with_image(int image, const std::vector<listed_file>& listed,
                               const std::vector<file_state>& refused, std::vector<file_state>& states,
                               image_tree& tree, bool compare_bytes) {
  states.clear();
  if (auto failed = read_image_structure(image, tree)) return failed;
  std::set<std::string> named;
  std::optional<compare_buffers> buffers;
  if (compare_bytes) buffers.emplace();
  const file_index index(tree);
  for (const listed_file& file : listed) {
    states.push_back(
        {compare_listed(image, index, file, buffers ? &*buffers : nullptr), file.image_path, file.source});
    named.insert(file.image_path);
  }
  for (const file_state& state : refused) {
    states.push_back(state);
    named.insert(state.image_path);
  }
  for (const std::string* path : index.in_order())
    if (!named.count(*path)) states.push_back({file_currency::not_listed, *path, ""});
  return std::nullopt;
}

bool read_image_file(int image, const image_tree& tree, const std::string& path, std::string& bytes,
                     std::uint32_t limit) {
  const image_node* node = tree.resolve_path(path);
  if (!node || node->kind != NODE_FILE || node->size > limit) return false;
  bytes.assign(node->size, '\0');
  return descriptor_reader(image)(std::uint64_t{node->extent} * SECTOR_SIZE,
                                 reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()) ==
         static_cast<std::int64_t>(bytes.size());
}

namespace {

// One file of the refresh: where it is, what it becomes.
struct replacement {
  file_state* file = nullptr;
  content_source source;
  image_node node;
  std::uint32_t old_end = 0;
  std::uint32_t new_end = 0;
};

// Opens the new content of `file` and finds the file it replaces.
step_result prepare_replacement(const file_index& index, file_state& file, replacement& r) {
  dr_log("Updating the kavry.iso file with %s file.\r\n", file.source.c_str());
  dr_log("Replacing %s\n", file.image_path.c_str());
  r.file = &file;
  r.source = open_content_source(file.source);
  if (auto refused = refuse_replacement_source(r.source, file.source)) return refused;
  const image_node* found = index.find(file.image_path);
  if (!found) {
    if (index.tree().resolve_path(file.image_path)) return logged("Replace Error: cannot replace directories.");
    return logged("Add Error: file to replace doesn't exist");
  }
  r.node = *found;
  r.old_end = r.node.extent + static_cast<std::uint32_t>(sectors_of(r.node.size));
  r.new_end = r.node.extent + static_cast<std::uint32_t>(sectors_of(static_cast<std::uint64_t>(r.source.size)));
  return std::nullopt;
}

bool same_record(const image_node& a, const image_node& b) {
  return a.parent == b.parent && a.record_offset == b.record_offset;
}

// Compares a file of the image's size with its source; true when it differs
// (or its source cannot be read whole: the replacement then says why).
bool differs(int image, const file_index& index, const file_state& file, compare_buffers& buffers) {
  return compare_file(image, index, file.image_path, file.source, &buffers) != file_currency::same;
}

// A cut leaves out only the tail of the file that shrank: nothing else of
// the image may lie in it.
step_result check_cuts(const rewrite_plan& plan, const image_tree& tree, const std::vector<replacement>& files) {
  for (const gap& c : plan.cuts) {
    for (std::size_t i = 0; const image_node* node = tree.node_at(i); ++i) {
      if (node->kind == NODE_DIR_RECORD || node->size == 0) continue;
      const bool shrunk = std::any_of(files.begin(), files.end(), [node](const replacement& r) {
        return r.node.kind == node->kind && same_record(r.node, *node);
      });
      if (shrunk && node->kind == NODE_FILE) continue;
      const std::uint64_t end = std::uint64_t{node->extent} + sectors_of(node->size);
      if (node->extent < std::uint64_t{c.at} + c.sectors && c.at < end)
        return logged("alter_entities: sector %u lies inside %s, which cannot be left out.\r\n", c.at,
                      tree.path_of(*node).c_str());
    }
  }
  return std::nullopt;
}

}  // namespace

step_result refresh_files(owned_descriptor& image, const std::string& image_path, std::vector<file_state>& states,
                          int& replaced, rewrite_file& rewrite) {
  replaced = 0;
  image_tree tree;
  if (auto failed = read_image_structure(image.get(), tree)) return failed;
  compare_buffers buffers;
  const file_index index(tree);

  // Without a file of another size the image is rewritten only for bytes
  // that differ: the files are compared in order up to the first that does,
  // and a current image is not written at all. The files behind it are
  // compared while the image is copied.
  const bool resized = std::any_of(states.begin(), states.end(),
                                   [](const file_state& f) { return f.state == file_currency::changed; });
  if (!resized) {
    for (file_state& file : states) {
      if (file.state != file_currency::same_size) continue;
      if (differs(image.get(), index, file, buffers)) {
        file.state = file_currency::changed;
        break;
      }
      file.state = file_currency::same;
    }
  }

  // Everything the layout needs is decided before anything is written: the
  // gaps grown files need, the cuts shrunk files leave, every record's new
  // length.
  std::vector<replacement> files;
  rewrite_plan plan;
  for (file_state& file : states) {
    if (file.state != file_currency::changed) continue;
    replacement r;
    if (auto failed = prepare_replacement(index, file, r)) return failed;
    for (const replacement& other : files)
      if (same_record(other.node, r.node)) return logged("refresh: %s is named twice.\r\n", file.image_path.c_str());
    if (r.new_end > r.old_end) plan.gaps.push_back({r.old_end, r.new_end - r.old_end});
    // The sectors a shrunk file no longer needs leave the image, so that
    // everything behind it lies where a fresh build puts it.
    if (r.new_end < r.old_end) plan.cuts.push_back({r.new_end, r.old_end - r.new_end});
    files.push_back(std::move(r));
  }
  if (files.empty()) return std::nullopt;
  if (auto refused = check_cuts(plan, tree, files)) return refused;
  const auto by_place = [](const gap& a, const gap& b) { return a.at < b.at; };
  std::stable_sort(plan.gaps.begin(), plan.gaps.end(), by_place);
  std::sort(plan.cuts.begin(), plan.cuts.end(), by_place);

  // A file moves with everything behind the gaps and cuts before it; an
  // empty file that grew opens its gap at its own extent and stays there.
  std::vector<std::uint32_t> extents;
  for (const replacement& r : files) {
    std::uint32_t extent = plan.moved(r.node.extent);
    if (r.new_end > r.old_end && r.old_end == r.node.extent) extent -= r.new_end - r.old_end;
    extents.push_back(extent);
    plan.overrides.push_back(
        {r.node.parent, r.node.record_offset, extent, static_cast<std::uint32_t>(r.source.size)});
  }

  if (!rewrite.open()) return logged("Add Error: Couldn't create REWRITE.001");

  // While the image is copied, on a thread of its own, the files of the
  // image's size are compared on this one, through a descriptor of the image
  // of their own: the two jobs overlap, and neither waits for the other's
  // reads. Those that differ keep their places and take their new bytes.
  std::vector<file_state*> same_size;
  for (file_state& file : states)
    if (file.state == file_currency::same_size) same_size.push_back(&file);
  std::vector<char> differing(same_size.size(), 0);
  // Without a descriptor of its own the comparison follows the copy.
  owned_descriptor compared(win::_open(image_path.c_str(), win::_O_RDONLY | win::_O_BINARY));
  const int compared_on = compared ? compared.get() : image.get();
  const auto compare_all = [&] {
    for (std::size_t i = 0; i < same_size.size(); ++i)
      differing[i] = differs(compared_on, index, *same_size[i], buffers);
  };
  if (auto failed = alter_entities(plan, tree, image.get(), rewrite.fd(), compared ? compare_all : std::function<void()>{}))
    return failed;
  if (!compared) compare_all();

  for (std::size_t i = 0; i < same_size.size(); ++i) {
    file_state& file = *same_size[i];
    if (!differing[i]) {
      file.state = file_currency::same;
      continue;
    }
    file.state = file_currency::changed;
    replacement r;
    if (auto failed = prepare_replacement(index, file, r)) return failed;
    // Its sectors were laid out for the size it had: one that changed size
    // since would run into the file behind it.
    if (r.source.size != std::int64_t{r.node.size})
      return logged("refresh: %s changed while the image was rewritten.\r\n", file.source.c_str());
    extents.push_back(plan.moved(r.node.extent));
    files.push_back(std::move(r));
  }

  // Each content fills its sectors, the last one completed with zeros as a
  // fresh build leaves it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const replacement& r = files[i];
    if (auto failed = copy_sectors(r.source.descriptor.get(), 0, rewrite.fd(), std::uint64_t{extents[i]} * SECTOR_SIZE,
                                   static_cast<std::uint64_t>(r.source.size), true, r.file->source.c_str()))
      return failed;
  }
  // The image is closed before the rename replaces it.
  compared.close();
  image.close();
  if (auto failed = Update(rewrite, image_path, tree.facts)) return failed;
  for (replacement& r : files) r.file->state = file_currency::same;
  replaced = static_cast<int>(files.size());
  return std::nullopt;
}
