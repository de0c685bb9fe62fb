// The comparison of an image with its build list, and the refresh that
// brings every changed file in with one rewrite of the image.
#include "update/refresh.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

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
  }
  return "?";
}

namespace {

constexpr std::size_t compare_block = 64 * 1024;

// True when the `size` bytes at `extent` of the image are the source's; a
// source that cannot be read whole counts as changed, and the refresh then
// reports why.
bool same_bytes(int image, std::uint32_t extent, int source, std::uint32_t size) {
  const image_reader read_image_bytes = descriptor_reader(image);
  const image_reader read_source = descriptor_reader(source);
  std::unique_ptr<std::uint8_t[]> ours(new (std::nothrow) std::uint8_t[compare_block]);
  std::unique_ptr<std::uint8_t[]> theirs(new (std::nothrow) std::uint8_t[compare_block]);
  if (!ours || !theirs) return false;
  const std::uint64_t base = std::uint64_t{extent} * SECTOR_SIZE;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(compare_block, size - at));
    if (read_image_bytes(base + at, ours.get(), length) != static_cast<std::int64_t>(length)) return false;
    if (read_source(at, theirs.get(), length) != static_cast<std::int64_t>(length)) return false;
    if (std::memcmp(ours.get(), theirs.get(), length) != 0) return false;
    at += length;
  }
  return true;
}

file_currency compare_file(int image, const listed_file& file) {
  const image_node* node = resolve_path(file.image_path);
  if (!node || node->kind != NODE_FILE) return file_currency::not_in_image;
  const content_source source = open_content_source(file.source);
  if (source.refused == content_source::fault::not_regular) return file_currency::source_unusable;
  if (source.refused != content_source::fault::none) return file_currency::source_missing;
  if (source.size != std::int64_t{node->size}) return file_currency::changed;
  return same_bytes(image, node->extent, source.descriptor.get(), node->size) ? file_currency::same
                                                                              : file_currency::changed;
}

}  // namespace

step_result compare_with_image(int image, const std::vector<listed_file>& listed,
                               const std::vector<file_state>& refused, std::vector<file_state>& states) {
  states.clear();
  if (auto failed = read_image_structure(image)) return failed;
  std::set<std::string> named;
  for (const listed_file& file : listed) {
    states.push_back({compare_file(image, file), file.image_path, file.source});
    named.insert(file.image_path);
  }
  for (const file_state& state : refused) {
    states.push_back(state);
    named.insert(state.image_path);
  }
  for (std::size_t i = 0; const image_node* node = node_at(i); ++i) {
    if (node->kind != NODE_FILE) continue;
    const std::string path = path_of(*node);
    if (!named.count(path)) states.push_back({file_currency::not_listed, path, ""});
  }
  return std::nullopt;
}

namespace {

// One file of the refresh: where it is, what it becomes.
struct replacement {
  const listed_file* file = nullptr;
  content_source source;
  image_node node;
  std::uint32_t old_end = 0;
  std::uint32_t new_end = 0;
};

}  // namespace

step_result refresh_files(owned_descriptor& image, const std::string& image_path,
                          const std::vector<listed_file>& changed, rewrite_file& rewrite) {
  if (auto failed = read_image_structure(image.get())) return failed;

  // Everything is decided before anything is written: the gaps grown files
  // need, the cuts shrunk files leave, every record's new length.
  std::vector<replacement> files;
  files.reserve(changed.size());
  rewrite_plan plan;
  for (const listed_file& file : changed) {
    dr_log("Replacing %s\n", file.image_path.c_str());
    replacement r;
    r.file = &file;
    r.source = open_content_source(file.source);
    switch (r.source.refused) {
      case content_source::fault::none:
        break;
      case content_source::fault::not_regular:
        return logged("Replace error: %s is not a regular file", file.source.c_str());
      case content_source::fault::unopened:
        return logged("Replace error: couldn't open %s", file.source.c_str());
      case content_source::fault::too_large:
        return logged("Replace error: %s is %lld bytes, more than an image can hold.", file.source.c_str(),
                      static_cast<long long>(r.source.size));
    }
    const image_node* found = resolve_path(file.image_path);
    if (!found) return logged("Add Error: file to replace doesn't exist");
    if (found->kind != NODE_FILE) return logged("Replace Error: cannot replace directories.");
    for (const replacement& other : files) {
      if (other.node.parent == found->parent && other.node.record_offset == found->record_offset)
        return logged("refresh: %s is named twice.\r\n", file.image_path.c_str());
    }
    r.node = *found;
    const auto n = static_cast<std::uint32_t>(r.source.size);
    r.old_end = r.node.extent + static_cast<std::uint32_t>(sectors_of(r.node.size));
    r.new_end = r.node.extent + static_cast<std::uint32_t>(sectors_of(n));
    if (r.new_end > r.old_end) plan.gaps.push_back({r.old_end, r.new_end - r.old_end});
    // The sectors a shrunk file no longer needs leave the image, so that
    // everything behind it lies where a fresh build puts it.
    if (r.new_end < r.old_end) plan.cuts.push_back({r.new_end, r.old_end - r.new_end});
    files.push_back(std::move(r));
  }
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
    plan.overrides.push_back({r.node.parent, r.node.record_offset, extent, static_cast<std::uint32_t>(r.source.size)});
  }

  if (!rewrite.open()) return logged("Add Error: Couldn't create REWRITE.001");
  if (auto failed = alter_entities(plan, image.get(), rewrite.fd())) return failed;
  // Each content fills its sectors, the last one completed with zeros as a
  // fresh build leaves it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const replacement& r = files[i];
    if (auto failed = copy_sectors(r.source.descriptor.get(), 0, rewrite.fd(), std::uint64_t{extents[i]} * SECTOR_SIZE,
                                   static_cast<std::uint64_t>(r.source.size), true, r.file->source.c_str()))
      return failed;
  }
  // The image is closed before the rename replaces it.
  image.close();
  return Update(rewrite, image_path);
}
