// Extents and their overlaps: the system area, the descriptors, the path
// tables, every directory and every file take sectors no other may take.
#include <algorithm>
#include <string>

#include "format/image_walk.h"

namespace {

// Gathers the sector ranges in use and reports those that share a sector. add_item fills
// walk.items while the image is walked; judge_overlaps belongs after the last addition, since it
// sorts that list and passes over it once. label words an item for the report, reading a file's
// name from its record.
std::string label(image_walk& walk, const item& it) {
  const tree_rules primary;
  switch (it.kind) {
    case item_kind::system_area:
      return "the system area";
    case item_kind::descriptors:
      return "the volume descriptors";
    case item_kind::l_path_table:
      return "the L path table";
    case item_kind::m_path_table:
      return "the M path table";
    case item_kind::directory:
      return dir_path(walk.trees[it.tree].dirs, it.dir);
    case item_kind::stray_directory:
    case item_kind::file:
      break;
  }
  // The name is read again from the record: only files named in a line need it.
  std::uint8_t record[256] = {};
  const std::uint64_t available = std::min<std::uint64_t>(sizeof record, walk.bytes - it.record);
  if (!read_at(walk, primary, it.record, record, static_cast<std::size_t>(available))) return "a file";
  const std::size_t name_length = std::min<std::size_t>(record[DR_NAME_LENGTH], available - DR_NAME);
  return child_path(walk.trees[it.tree].dirs, it.dir,
                    std::string(reinterpret_cast<const char*>(record + DR_NAME), name_length));
}

}  // namespace

void add_item(image_walk& walk, const tree_rules& rules, const item& given) {
  if (given.start == given.end) return;
  item it = given;
  // The given tree number is replaced by that of the newest tree, so an item must be added before
  // the next tree is begun.
  it.tree = static_cast<std::uint8_t>(walk.trees.empty() ? 0 : walk.trees.size() - 1);
  if (walk.items.size() == MAX_ITEMS) {
    if (!walk.items_full)
      report(walk, rules, "check: more than " + number(MAX_ITEMS) + " extents; the rest are not checked for overlaps");
    walk.items_full = true;
    return;
  }
  walk.items.push_back(it);
}

void judge_overlaps(image_walk& walk) {
  std::sort(walk.items.begin(), walk.items.end(), [](const item& a, const item& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const tree_rules primary;
  // The item reaching furthest so far, not merely the previous one: after 10-20 and 12-14, an item
  // at 15 is still held against 10-20. Ends are exclusive, so 10-20 and 20-22 share nothing.
  const item* reach = nullptr;
  for (const item& it : walk.items) {
    if (done(walk)) return;
    if (reach && it.start < reach->end) {
      report(walk, primary, label(walk, *reach) + " and " + label(walk, it) + " share sector " + number(it.start));
    }
    if (!reach || it.end > reach->end) reach = &it;
  }
}
