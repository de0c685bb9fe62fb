// Replacing one file of an image: the new content at the file's extent, and
// everything behind the file moved on when the content needs more sectors.
#include <string_view>

#include "frame/frame.h"
#include "iso/model.h"
#include "platform/win32.h"
#include "update/dirl.h"
#include "iso/machine_image.h"
#include "update/update.h"

step_result refuse_replacement_source(const content_source& source, const std::string& path) {
  switch (source.refused) {
    case content_source::fault::none:
      break;
    case content_source::fault::not_regular:
      return logged("Replace error: %s is not a regular file", path.c_str());
    case content_source::fault::unopened:
      return logged("Replace error: couldn't open %s", path.c_str());
    case content_source::fault::too_large:
      return logged("Replace error: %s is %lld bytes, more than an image can hold.", path.c_str(),
                    static_cast<long long>(source.size));
  }
  return std::nullopt;
}

step_result replace_file(int image, const image_tree& tree, const std::string& image_path,
                         const std::string& source_path, rewrite_file& rewrite) {
  const std::string_view leaf = last_component(image_path);
  if (leaf == "." || leaf == "..") return logged("Replace error: cannot replace '.' or '..'");

  const content_source source = open_content_source(source_path);
  if (auto refused = refuse_replacement_source(source, source_path)) return refused;
  const std::uint32_t n = static_cast<std::uint32_t>(source.size);

  const image_node* found = tree.resolve_path(image_path);
  if (!found) return logged("Add Error: file to replace doesn't exist");
  if (found->kind != NODE_FILE) return logged("Replace Error: cannot replace directories.");
  const image_node file = *found;

  if (!rewrite.open()) return logged("Add Error: Couldn't create REWRITE.001");

  const std::uint32_t first = file.extent;
  const std::uint32_t old_end = first + static_cast<std::uint32_t>(sectors_of(file.size));
  const std::uint32_t new_end = first + static_cast<std::uint32_t>(sectors_of(n));
  const bool grows = n > file.size && new_end != old_end;

  // Only the file's own record changes: an empty file sharing its extent
  // keeps its record as it is, and moves with what it shares the extent with.
  rewrite_plan plan;
  if (grows) plan.gaps.push_back({old_end, new_end - old_end});
  plan.overrides.push_back({file.parent, file.record_offset, first, n});
  if (auto failed = alter_entities(plan, tree, image, rewrite.fd())) return failed;

  // Growing, the content fills the gap exactly, its last sector completed
  // with zeros; otherwise it goes over the old content, and what lay behind
  // it in its last sector stays.
  return copy_sectors(source.descriptor.get(), 0, rewrite.fd(), std::uint64_t{first} * SECTOR_SIZE, n, grows,
                      source_path.c_str());
}
