// The path tables: the L and the M table record by record, held against each
// other, and the directories they number. The tree takes its directories
// from the L table.
#include <algorithm>
#include <string>
#include <vector>

#include "format/image_walk.h"
#include "format/walk.h"

namespace {

// What the tree's reading refuses before it walks the L table.
void tree_may_read_tables(image_walk& walk) {
  const primary_descriptor& primary = walk.primary;
  const std::uint32_t size = primary.path_table_size;
  const std::uint32_t first = primary.l_path_table;
  // The chain gives at most one reason, the first that fits. An M location of 0 counts as no M
  // table and is let pass here, while the L table must always lie inside the image.
  if (size == 0) {
    refuse(walk, reading_stage::path_table, describe("the path table is empty"));
  } else if (!inside_bytes(walk, first, size)) {
    refuse(walk, reading_stage::path_table,
           describe("the path table of %u bytes at sector %u runs past the image's end", size, first));
  } else if (primary.m_path_table != 0 && !inside_bytes(walk, primary.m_path_table, size)) {
    refuse(walk, reading_stage::path_table, describe("the M path table of %u bytes at sector %u runs past the image's end",
                                                     size, primary.m_path_table));
  } else if (size > MAX_PATH_TABLE_BYTES) {
    refuse(walk, reading_stage::path_table, describe("the path table of %u bytes is longer than %d directories take",
                                                     size, static_cast<int>(MAX_DIRECTORIES)));
  }
}

// One record of the L table into the tree: the root first, then each
// directory under an earlier one.
void tree_directory(image_walk& walk, const path_record& record) {
  // The record callbacks may still come after the tree has been refused; walk.reading is used only
  // past this test.
  if (!reading_tree(walk)) return;
  image_tree& tree = walk.reading->tree;
  const bool root = record.identifier[0] == '\0';
  // Records count from 1 in the order they arrive. With three directories in the tree this is
  // record 4, and its parent must be 1, 2 or 3.
  const std::int32_t number = tree.dir_count() + 1;
  if (number == 1 && !root) {
    refuse(walk, reading_stage::path_table, describe("the first path table record is not the root's"));
  } else if (number > 1 && root) {
    refuse(walk, reading_stage::path_table, describe("path table record %d is a second root", static_cast<int>(number)));
  } else if (number > 1 && (record.parent < 1 || record.parent >= number)) {
    refuse(walk, reading_stage::path_table, describe("path table record %d (%s) names parent %u, not an earlier directory",
                                                     static_cast<int>(number), record.identifier.c_str(), record.parent));
  } else if (!inside_bytes(walk, record.extent, SECTOR_SIZE)) {
    refuse(walk, reading_stage::path_table, describe("directory %s points at sector %u, outside the image",
                                                     root ? "\\" : record.identifier.c_str(), record.extent));
  } else if (number > static_cast<std::int32_t>(MAX_DIRECTORIES)) {
    refuse(walk, reading_stage::path_table,
           describe("the path table names more than %d directories", static_cast<int>(MAX_DIRECTORIES)));
  } else if (root) {
    tree.reset("\\", record.extent);
  } else {
    tree.append(record.identifier, record.extent, record.parent, SECTOR_SIZE, NODE_DIRECTORY);
  }
}

// How the L table's walk ended, for the tree.
void tree_table_end(image_walk& walk, const path_table_end& end) {
  // A tree refused while its records were read keeps that reason and gets no second one here.
  if (!reading_tree(walk)) return;
  const primary_descriptor& primary = walk.primary;
  if (end.how == path_table_end::unreadable) {
    refuse(walk, reading_stage::path_table,
           describe("the path table at sector %u cannot be read", primary.l_path_table));
  } else if (end.how == path_table_end::runs_past) {
    refuse(walk, reading_stage::path_table,
           describe("the path table record at byte %llu runs past the table's %u bytes",
                    static_cast<unsigned long long>(end.offset), primary.path_table_size));
  } else if (walk.reading->tree.dir_count() == 0) {
    refuse(walk, reading_stage::path_table, describe("the path table holds no record"));
  }
}

// The L table for the tree alone, where the check does not walk it (it lies
// where no table may): the tree's own reasons are told as they are.
void tree_table_alone(image_walk& walk) {
  const std::uint32_t first = walk.primary.l_path_table;
  const auto read_sector = [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
    // The sector is widened to 64 bits before the multiplication, or byte positions beyond 4 GiB
    // would wrap. A short read counts as a failure: the whole length must arrive.
    return walk.read((std::uint64_t{first} + n) * SECTOR_SIZE, bytes, length) == static_cast<std::int64_t>(length);
  };
  const auto end = walk_path_table_sectors(walk.primary.path_table_size, table_order::little, read_sector,
                                           [&](std::uint64_t, const path_record& record) {
                                             tree_directory(walk, record);
                                             // Ends the walk as soon as a record has made the tree
                                             // refuse, so later records are not read for nothing.
                                             return reading_tree(walk);
                                           });
  tree_table_end(walk, end);
}

// Reads one path table's records, a sector at a time. A zero length byte
// ends the records of its sector; the next record starts at the next sector.
bool read_path_table(image_walk& walk, const tree_rules& rules, const char* which, std::uint32_t location,
                     table_order order, std::vector<path_record>& records) {
  // Held in 64 bits, as are the record offsets it is compared with and subtracted from below.
  const std::uint64_t size = rules.descriptor.path_table_size;
  // The tree reads the primary's L table, with the records the check reads.
  const bool for_tree = rules.primary && order == table_order::little && reading_tree(walk);
  if (location == 0) {
    report(walk, rules, std::string("primary volume descriptor: no ") + which + " path table");
    // The check gives up on this table here, but the tree must still come to its own verdict, so
    // it walks the table by itself before the return.
    if (for_tree) tree_table_alone(walk);
    return false;
  }
  if (location < SYSTEM_AREA_SECTORS || !inside(walk, location, size)) {
    // The message names the last sector inclusively, the extent added below ends exclusively: two
    // sectors from 20 read "20 to 21" here and are entered as 20 to 22.
    report(walk, rules, std::string(which) + " path table: sectors " + number(location) + " to " +
                            number(location + sectors_of(size) - 1) + " lie outside the image's " +
                            number(walk.sectors) + " sectors");
    if (for_tree) tree_table_alone(walk);
    return false;
  }
  // Entered before any record is read, so the table's sectors are claimed even when its content
  // turns out to be unusable.
  add_item(walk, rules,
           {location, location + sectors_of(size),
            order == table_order::big ? item_kind::m_path_table : item_kind::l_path_table, 0, 0});

  // A sector at a time: the memory follows the records, not the size claimed.
  const auto runs_past = [&](std::uint64_t p) {
    report(walk, rules, std::string(which) + " path table: the record at byte " + number(p) +
                            " runs past the Path Table Size of " + number(size));
  };
  const auto read_sector = [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
    return read_at(walk, rules, (std::uint64_t{location} + n) * SECTOR_BYTES, bytes, length);
  };
  const auto end = walk_path_table_sectors(size, order, read_sector, [&](std::uint64_t p, const path_record& record) {
    // The tree takes the record before the check's own limits are applied, because a false return
    // below ends the walk for both and the tree would otherwise miss this record.
    if (for_tree) tree_directory(walk, record);
    // Compares with the bytes left from the record's start: at byte 44 of a table of 50 only 6
    // remain, so a record of 10 bytes is reported and not kept.
    if (record.size() > size - p) {
      runs_past(p);
      return false;
    }
    // Exactly MAX_DIRECTORIES records pass; the report comes with the next one, which is dropped
    // along with the rest.
    if (records.size() == MAX_DIRECTORIES) {
      report(walk, rules, std::string(which) + " path table: more than " + number(MAX_DIRECTORIES) + " directories");
      return false;
    }
    records.push_back(record);
    return true;
  });
  if (for_tree) tree_table_end(walk, end);
  // Records read before the failure stay in the vector, but the false return keeps the caller from
  // using them.
  if (end.how == path_table_end::unreadable) return false;
  // Unlike an unreadable table, one that breaks off is still used: the records before the broken
  // one count, provided there is at least one.
  if (end.how == path_table_end::runs_past) runs_past(end.offset);
  if (records.empty()) {
    report(walk, rules, std::string(which) + " path table: no records");
    return false;
  }
  return true;
}

}  // namespace

// Reads both tables, compares them and fills tree.dirs from the L table, or from the M table when
// L yields nothing. False means there are no directories to go on with; true only means a table
// had records, since differences and bad entries are reported without stopping the work.
bool walk_path_tables(image_walk& walk, const tree_rules& rules, tree_directories& tree) {
  const std::uint32_t size = rules.descriptor.path_table_size;
  // Comes before the early returns below, so that the tree has its own reason for a size of 0 or
  // one too large.
  if (rules.primary && reading_tree(walk)) tree_may_read_tables(walk);
  if (size == 0) {
    report(walk, rules, "primary volume descriptor: Path Table Size is 0");
    return false;
  }
  if (size > MAX_PATH_TABLE_BYTES) {
    report(walk, rules, "primary volume descriptor: Path Table Size of " + number(size) + " bytes is more than " +
                            number(MAX_DIRECTORIES) + " directories take");
    return false;
  }
  std::vector<path_record> little;
  std::vector<path_record> big;
  // Both tables are read before either result is tested, so faults in M are reported even when L
  // has failed.
  const bool have_little = read_path_table(walk, rules, "L", rules.descriptor.l_path_table, table_order::little, little);
  const bool have_big = read_path_table(walk, rules, "M", rules.descriptor.m_path_table, table_order::big, big);
  if (have_little && have_big) {
    if (little.size() != big.size()) {
      report(walk, rules, "path tables: the L path table has " + number(little.size()) +
                              " directories, the M path table " + number(big.size()));
    }
    // Tables of unequal length are compared over their common part: with 200 and 198 records, the
    // first 198 pairs.
    for (std::size_t i = 0; i < std::min(little.size(), big.size()) && !done(walk); ++i) {
      const path_record& l = little[i];
      const path_record& m = big[i];
      if (l.identifier != m.identifier || l.extent != m.extent || l.parent != m.parent ||
          l.ext_attr_length != m.ext_attr_length) {
        report(walk, rules, "path tables: directory " + number(i + 1) + " is " + shown(l.identifier) +
                                " at sector " + number(l.extent) + " in directory " + number(l.parent) +
                                " in the L path table, " + shown(m.identifier) + " at sector " + number(m.extent) +
                                " in directory " + number(m.parent) + " in the M path table");
      }
    }
  }
  if (!have_little && !have_big) return false;
  // read_path_table answers true only with at least one record, so table[0] below exists.
  const std::vector<path_record>& table = have_little ? little : big;
  tree.from_l_table = have_little;
  const char* which = have_little ? "L path table" : "M path table";

  // A string of length one holding a zero byte; built from a plain literal it would come out empty
  // and match no root.
  const std::string root_identifier(1, '\0');
  // The root is its own parent, number 1. A wrong first record is reported, yet still takes the
  // root's place in dirs.
  if (table[0].identifier != root_identifier || table[0].parent != 1) {
    report(walk, rules, std::string(which) + ": the first record is not the root's");
  }
  std::vector<walked_directory>& dirs = tree.dirs;
  // Sized once before the loop, so the references taken into it stay valid. Directory n lies at
  // index n - 1.
  dirs.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    walked_directory& dir = dirs[i];
    const std::uint32_t own = static_cast<std::uint32_t>(i + 1);
    dir.name = table[i].identifier;
    dir.extent = table[i].extent;
    if (table[i].ext_attr_length != 0) {
      report(walk, rules, std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) +
                              ") has an Extended Attribute Record of " + number(table[i].ext_attr_length) +
                              " sectors");
    }
    // The first record was judged as the root above; the name and parent rules below apply to the
    // others.
    if (i == 0) continue;
    judge_identifier(walk, rules, std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) + ")",
                     dir.name, true);
    // A parent always comes before its children: this is what keeps a chain
    // of parents from running in a circle.
    if (table[i].parent >= 1 && table[i].parent < own) {
      dir.parent = table[i].parent;
    } else {
      report(walk, rules, std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) +
                              ") names directory " + number(table[i].parent) + " as its parent, not an earlier one");
    }
    if (dir.name == root_identifier) {
      report(walk, rules, std::string(which) + ": directory " + number(own) + " has the root's identifier");
    } else if (dir.parent != 0 && !tree.by_name.emplace(std::make_pair(dir.parent, dir.name), own).second) {
      report(walk, rules, dir_path(dirs, own) + ": in the path tables twice");
    }
  }
  return true;
}
