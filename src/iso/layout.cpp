// The layout: every path table, directory extent and file extent gets its
// sectors before anything is written, and the layout decides the orders the
// writers take: each directory's records in name order, the file data by
// extent. Nothing here writes the image.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "iso/builder.h"

namespace {

// Sector counts of the model's sizes, which are never negative, in 64 bits.
std::int64_t sectors64(std::int64_t bytes) { return static_cast<std::int64_t>(sectors_of(static_cast<std::uint64_t>(bytes))); }

// Every byte offset of the image is a 32-bit signed number: an image must stay
// below 2 GiB.
bool within_image(std::int64_t next_free, const char* routine) {
  if (next_free < MAX_IMAGE_SECTORS) return true;
  dr_log("%s: the image would reach %lld sectors; an image holds fewer than %d (2 GiB), not built.\r\n",
         routine, static_cast<long long>(next_free), static_cast<int>(MAX_IMAGE_SECTORS));
  return false;
}

int order(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }

int name_rank(const char* name) {
  if (std::strcmp(name, ".") == 0) return 0;
  if (std::strcmp(name, "..") == 0) return 1;
  return 2;
}

// Sorts `first` to `last` by a comparison of file entries; equal entries keep
// their order, so every build sorts alike.
void sort_entries(std::vector<const file_entry*>::iterator first, std::vector<const file_entry*>::iterator last,
                  int (*compare)(const file_entry&, const file_entry&)) {
  std::stable_sort(first, last, [compare](const file_entry* a, const file_entry* b) { return compare(*a, *b) < 0; });
}

// The records of every directory extent in the order they are written: the
// entries by parent, which puts each directory's children in one run and the
// runs in directory table order, then each run of `children` entries by
// name. The file table is in creation order, so entries of equal name keep
// it in every build.
void order_directory_records() {
  std::vector<const file_entry*>& order = laid_out.in_directories;
  order.clear();
  order.reserve(static_cast<std::size_t>(bs.file_count));
  for (std::int32_t i = 0; i < bs.file_count; ++i) order.push_back(file_table[i].get());
  sort_entries(order.begin(), order.end(), compare_by_parent);
  std::size_t run = 0;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    const auto children = static_cast<std::size_t>(dir_table[d]->children);
    if (children > 0 && run + children <= order.size())
      sort_entries(order.begin() + static_cast<std::ptrdiff_t>(run),
                   order.begin() + static_cast<std::ptrdiff_t>(run + children), compare_by_name);
    run += children;
  }
}

// cfe accounts a directory's size with its records in creation order, but they
// are written in name order, and the bytes skipped at sector boundaries depend
// on the order. Place them in the order they are written by the same rule and
// let the extent grow where that order needs more room than was accounted.
void fit_directories_to_record_order() {
  const std::vector<const file_entry*>& order = laid_out.in_directories;
  std::size_t run = 0;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    dir_entry& dir = *dir_table[d];
    const std::size_t end = std::min(run + static_cast<std::size_t>(dir.children), order.size());
    std::int32_t offset = DIR_FIRST_CHILD;
    for (std::size_t k = run; k < end; ++k) {
      const std::int32_t length = dir_record_length(std::strlen(order[k]->name));
      offset = record_start(offset, length) + length;
    }
    if (offset > up(dir.size)) {
      dr_log("layout_directories: directory %s needs %d bytes in name order, %d accounted.\r\n",
             dir.name, static_cast<int>(offset), static_cast<int>(dir.size));
      dir.size = offset;
    }
    run = end;
  }
}

}  // namespace

int compare_by_parent(const file_entry& a, const file_entry& b) { return order(a.parent, b.parent); }
int compare_by_extent(const file_entry& a, const file_entry& b) { return order(a.extent, b.extent); }

// "." sorts first and ".." right after it; other names byte by byte as
// unsigned values, a name before its extensions.
int compare_by_name(const file_entry& a, const file_entry& b) {
  const int rank_a = name_rank(a.name);
  const int rank_b = name_rank(b.name);
  if (rank_a != rank_b || rank_a < 2) return rank_a - rank_b;
  return std::strcmp(a.name, b.name);
}

bool layout_path_tables() {
  bs.l_path_table_sector = FIRST_PATH_TABLE_SECTOR;
  const std::int64_t table_sectors = sectors64(bs.path_table_size);
  const std::int64_t next_free = FIRST_PATH_TABLE_SECTOR + 2 * table_sectors;
  if (!within_image(next_free, "layout_path_tables")) return false;
  bs.m_path_table_sector = static_cast<std::int32_t>(FIRST_PATH_TABLE_SECTOR + table_sectors);
  bs.next_free_sector = static_cast<std::int32_t>(next_free);
  return true;
}

bool layout_directories() {
  order_directory_records();
  fit_directories_to_record_order();

  std::int64_t next_free = bs.next_free_sector;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    dir_entry& dir = *dir_table[d];
    if (!within_image(next_free + sectors64(dir.size), "layout_directories")) return false;
    dir.extent = static_cast<std::int32_t>(next_free);
    next_free += sectors64(dir.size);
  }
  bs.next_free_sector = static_cast<std::int32_t>(next_free);

  // A subdirectory's record in its parent carries its extent and its size in
  // whole sectors. The directory is known by its name and its parent.
  std::map<std::pair<std::int32_t, std::string>, std::int32_t> directory_of;
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    directory_of[{dir_table[d]->parent, dir_table[d]->name}] = d;
  }
  for (std::int32_t i = 0; i < bs.file_count; ++i) {
    file_entry& entry = *file_table[i];
    if (entry.kind != KIND_DIR) continue;
    const auto found = directory_of.find({entry.parent + 1, entry.name});
    if (found == directory_of.end()) continue;
    const dir_entry& dir = *dir_table[found->second];
    entry.extent = dir.extent;
    entry.status.st_size = up(dir.size);
  }
  return true;
}

bool layout_files() {
  // Files get their extents in creation order, the file table's.
  std::int64_t next_free = bs.next_free_sector;
  for (std::int32_t i = 0; i < bs.file_count; ++i) {
    file_entry& entry = *file_table[i];
    if (entry.kind == KIND_DIR) continue;
    // An empty file takes no sector: it shares its extent with what follows.
    const std::int64_t after = next_free + sectors64(entry.status.st_size);
    if (!within_image(after, "layout_files")) return false;
    entry.extent = static_cast<std::int32_t>(next_free);
    next_free = after;
  }
  bs.next_free_sector = static_cast<std::int32_t>(next_free);

  laid_out.by_extent = laid_out.in_directories;
  sort_entries(laid_out.by_extent.begin(), laid_out.by_extent.end(), compare_by_extent);
  return true;
}

bool lay_out_image() { return layout_path_tables() && layout_directories() && layout_files(); }

void dump_tables() {
  dr_log("path table is %d bytes\n", static_cast<int>(bs.path_table_size));
  for (std::int32_t d = 0; d < bs.dir_count; ++d) {
    const dir_entry& dir = *dir_table[d];
    dr_log("[%s, parent %d, %d %s, size_dr is %d bytes, extent %d]\r\n", logged_name(dir),
           static_cast<int>(dir.parent), static_cast<int>(dir.children),
           dir.children == 1 ? "child" : "children", static_cast<int>(dir.size),
           static_cast<int>(dir.extent));
  }
  for (const file_entry* entry : laid_out.in_directories) {
    if (entry->kind == KIND_DIR) dr_log("%s, parent %d\n", entry->name, static_cast<int>(entry->parent));
  }
}
