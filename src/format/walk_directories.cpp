// Directory records: every directory's extent, a sector at a time, its "."
// and ".." and each child record judged as it is decoded and, for the
// primary tree when a tree is read, appended to it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "format/image_walk.h"
#include "format/walk.h"

namespace {

// Recording Date and Time (ECMA-119 9.1.5): all zero when not recorded,
// else a month, day, hour, minute and second in their ranges and an offset
// from GMT of -48 to 52 quarter hours.
bool valid_record_date(const std::array<std::uint8_t, DR_DATE_SIZE>& date) {
  if (std::all_of(date.begin(), date.end(), [](std::uint8_t b) { return b == 0; })) return true;
  const int offset = static_cast<std::int8_t>(date[6]);
  return date[1] >= 1 && date[1] <= 12 && date[2] >= 1 && date[2] <= 31 && date[3] <= 23 && date[4] <= 59 &&
         date[5] <= 59 && offset >= -48 && offset <= 52;
}

// Whether the bytes behind a record's identifier are a System Use area
// readers can pass over: an XA entry (14 bytes, "XA" at byte 6) and then
// System Use entries (a signature of two capital letters or digits, a length
// of at least 4, a version), up to a terminator ("ST") or to the area's end
// with at most three zero bytes of padding. The records that follow a record
// grown over them are none: their second byte, the Extended Attribute Record
// Length, is 0.
bool system_use_area(const std::uint8_t* area, std::size_t size) {
  std::size_t q = 0;
  if (size >= 14 && area[6] == 'X' && area[7] == 'A') q = 14;
  const auto signature = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  while (size - q >= 4) {
    if (!signature(area[q]) || !signature(area[q + 1]) || area[q + 2] < 4 || area[q + 2] > size - q) return false;
    if (area[q] == 'S' && area[q + 1] == 'T') return true;
    q += area[q + 2];
  }
  return std::all_of(area + q, area + size, [](std::uint8_t b) { return b == 0; });
}

// ---- The tree's side -------------------------------------------------------------

// A record's identifier as the node names it.
std::string node_name(const dir_record& record) {
  if (record.is_self()) return ".";
  if (record.is_parent()) return "..";
  const std::size_t end = record.identifier.find('\0');
  return record.identifier.substr(0, end);
}

// Whether the directories walked by the primary tree's rules are the tree's,
// and the tree still takes records.
bool feeds_tree(const image_walk& walk, const tree_rules& rules, const tree_directories& tree) {
  return rules.primary && tree.from_l_table && reading_tree(walk) &&
         walk.reading->tree.dir_count() == static_cast<std::int32_t>(tree.dirs.size());
}

// The "." of directory `own` for the tree, read with its first sector (a
// System Use area may make it longer than 34 bytes): it gives the length of
// the directory's extent. Nothing when `sector` could not be read.
void tree_self(image_walk& walk, std::int32_t own, const std::uint8_t* sector) {
  image_tree& tree = walk.reading->tree;
  walk.reading->lengths_read = own;
  const std::uint32_t extent = tree.dir_by_number(own)->extent;
  // A directory's path is only made for a message: a deep tree would make
  // every path long.
  const auto name = [&] { return tree.dir_path(own); };
  if (!sector) {
    refuse(walk, reading_stage::self_records,
           describe("directory %s at sector %u cannot be read", name().c_str(), extent));
    return;
  }
  const auto record = decode_dir_record({sector, SECTOR_SIZE}, 0);
  if (!record || !record->is_self() || record->extent != extent) {
    refuse(walk, reading_stage::self_records,
           describe("directory %s at sector %u does not begin with a '.' record pointing at itself", name().c_str(),
                    extent));
  } else if (record->data_length == 0 || record->data_length % SECTOR_SIZE != 0) {
    refuse(walk, reading_stage::self_records,
           describe("directory %s at sector %u is %u bytes long, not a whole number of sectors", name().c_str(),
                    extent, record->data_length));
  } else if (!inside_bytes(walk, extent, record->data_length)) {
    refuse(walk, reading_stage::self_records,
           describe("directory %s at sector %u runs past the image's end", name().c_str(), extent));
  } else {
    tree_reading::set_directory_size(tree, own, record->data_length);
    // Another directory begins inside this one, or where it does.
    std::vector<std::uint32_t>& starts = walk.reading->starts;
    if (starts.empty()) {
      for (std::int32_t n = 1; n <= tree.dir_count(); ++n) starts.push_back(tree.dir_by_number(n)->extent);
      std::sort(starts.begin(), starts.end());
    }
    const auto first = std::lower_bound(starts.begin(), starts.end(), extent);
    const auto next = first + 1;
    if (next != starts.end() && *next < std::uint64_t{extent} + sectors_of(record->data_length))
      walk.reading->overlap = true;
  }
}

// One record of directory `own`'s extent, at byte `p` of it, into the tree.
void tree_record(image_walk& walk, std::int32_t own, std::size_t p, const dir_record& record) {
  if (!reading_tree(walk)) return;
  image_tree& tree = walk.reading->tree;
  image_facts& facts = tree.facts;
  const auto directories = static_cast<std::size_t>(tree.dir_count());
  if (!inside_bytes(walk, record.extent, record.data_length)) {
    refuse(walk, reading_stage::records,
           describe("%s in directory %s points outside the image (sector %u, %u bytes)", node_name(record).c_str(),
                    tree.dir_path(own).c_str(), record.extent, record.data_length));
  } else if (tree.size() >= MAX_TREE_NODES) {
    refuse(walk, reading_stage::records, describe("the directories hold more than %zu records", MAX_TREE_NODES - directories));
  } else {
    const image_node* node =
        tree.append(node_name(record), record.extent, static_cast<std::uint32_t>(own), record.data_length,
                    record.is_directory() ? NODE_DIR_RECORD : NODE_FILE, static_cast<std::uint32_t>(p));
    const bool more = (record.flags & DR_FLAG_MULTI_EXTENT) != 0;
    if ((more || walk.reading->continued) && !facts.multi_extent_file) facts.multi_extent_file = tree.path_of(*node);
    walk.reading->continued = more;
    if (record.length > dir_record_length(record.identifier.size()) && !facts.system_use_record)
      facts.system_use_record = tree.dir_path(own);
  }
}

// The records of directory `own`'s sectors `first` to `end` (not included)
// for the tree alone, where the check reads them otherwise or not at all: its
// "." makes the directory longer than the directory's record does.
void tree_sectors_alone(image_walk& walk, std::int32_t own, std::uint64_t first, std::uint64_t end) {
  // A copy: the records appended may move the nodes.
  const image_node dir = *walk.reading->tree.dir_by_number(own);
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint64_t s = first; s < end && reading_tree(walk); ++s) {
    if (walk.read((dir.extent + s) * SECTOR_SIZE, sector, SECTOR_SIZE) != static_cast<std::int64_t>(SECTOR_SIZE)) {
      refuse(walk, reading_stage::records, describe("directory %s at sector %u cannot be read",
                                                    walk.reading->tree.dir_path(own).c_str(), dir.extent));
      return;
    }
    const auto bad = walk_dir_records({sector, SECTOR_SIZE}, [&](std::size_t at, const dir_record& record) {
      tree_record(walk, own, static_cast<std::size_t>(s * SECTOR_SIZE + at), record);
      return reading_tree(walk);
    });
    if (bad)
      refuse(walk, reading_stage::records, describe("the record at byte %zu of directory %s is malformed",
                                                    static_cast<std::size_t>(s * SECTOR_SIZE + *bad),
                                                    walk.reading->tree.dir_path(own).c_str()));
  }
}

// No two directories may share sectors: a relocation rewrites each
// directory once, and a loop of directories would have no end.
void tree_directories_apart(image_walk& walk) {
  const image_tree& tree = walk.reading->tree;
  std::vector<const image_node*> order;
  for (std::int32_t n = 1; n <= tree.dir_count(); ++n) order.push_back(tree.dir_by_number(n));
  std::sort(order.begin(), order.end(),
            [](const image_node* a, const image_node* b) { return a->extent < b->extent; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const image_node& before = *order[i - 1];
    if (std::uint64_t{before.extent} + sectors_of(before.size) > order[i]->extent) {
      refuse(walk, reading_stage::apart,
             describe("directories %s and %s share sector %u", tree.path_of(before).c_str(),
                      tree.path_of(*order[i]).c_str(), order[i]->extent));
      return;
    }
  }
}

// The lengths of the directories the walk has not met, once the records are
// walked or a reason has ended their walk: a reason of an earlier stage (a
// directory without its ".", directories that share sectors) is told before
// one met in the records.
void tree_directory_lengths(image_walk& walk) {
  const auto open = [&walk] {
    return !walk.reading->refusal || walk.reading->refusal->first == reading_stage::records;
  };
  const std::int32_t directories = walk.reading->tree.dir_count();
  std::uint8_t sector[SECTOR_SIZE];
  for (std::int32_t own = walk.reading->lengths_read + 1; own <= directories && open(); ++own) {
    const std::uint64_t at = std::uint64_t{walk.reading->tree.dir_by_number(own)->extent} * SECTOR_SIZE;
    const bool got = walk.read(at, sector, SECTOR_SIZE) == static_cast<std::int64_t>(SECTOR_SIZE);
    tree_self(walk, own, got ? sector : nullptr);
  }
  if (open() && directories > 0) tree_directories_apart(walk);
}

// ---- The check's side ------------------------------------------------------------

void judge_child(image_walk& walk, const tree_rules& rules, tree_directories& tree, std::uint32_t own,
                 const std::string& own_path, const dir_record& record, const std::uint8_t* bytes,
                 std::uint64_t position) {
  std::string path = own == 1 ? "" : own_path;
  path += '/';
  path += shown(record.identifier);
  both_halves(walk, rules, path, "Location of Extent", bytes + DR_EXTENT);
  both_halves(walk, rules, path, "Data Length", bytes + DR_DATA_LENGTH);
  judge_record_fields(walk, rules, path, record, bytes);
  judge_identifier(walk, rules, path, record.identifier, record.is_directory());
  const bool fits = inside(walk, record.extent, record.data_length);
  if (!fits) {
    report(walk, rules, path + ": " + number(record.data_length) + " bytes at sector " + number(record.extent) +
                            " run past the image's " + number(walk.sectors) + " sectors");
  }
  const item taken{record.extent, record.extent + sectors_of(record.data_length),
                   record.is_directory() ? item_kind::stray_directory : item_kind::file, own, position};
  if (!record.is_directory()) {
    if (fits && rules.primary) add_item(walk, rules, taken);
    return;
  }
  const auto found = tree.by_name.find({own, record.identifier});
  if (found == tree.by_name.end()) {
    report(walk, rules, path + ": a directory the path tables do not have");
    if (fits) add_item(walk, rules, taken);
    return;
  }
  walked_directory& dir = tree.dirs[found->second - 1];
  if (dir.has_record) {
    report(walk, rules, path + ": a second record of the directory");
    return;
  }
  dir.has_record = true;
  dir.length = record.data_length;
  if (record.extent != dir.extent) {
    report(walk, rules, path + ": the record says sector " + number(record.extent) + ", the path tables say sector " +
                            number(dir.extent));
  }
}

// What the walk of one directory's records carries from record to record.
struct directory_records {
  std::uint32_t own;        // the directory's number
  const std::string& path;  // and its path, for the lines
  const walked_directory& dir;
  std::size_t index = 0;    // of the next record
  std::optional<std::string> continued;  // a file whose record said more extents follow
  std::optional<std::string> previous;   // the identifier of the child before
  bool order_told = false;               // its records were found out of name order
};

// The order of two identifiers in a directory (ECMA-119 9.3): by name, then
// by extension, each padded with spaces, then by version, the higher first.
// Negative when `a` comes first, 0 for one file's records (several extents).
// Asked of every record: nothing is allocated.
int identifier_order(std::string_view a, std::string_view b) {
  struct parts {
    std::string_view name, extension;
    unsigned long version = 0;
  };
  const auto split = [](std::string_view id) {
    parts p;
    const std::size_t semicolon = id.find(';');
    const std::string_view whole = id.substr(0, semicolon);
    const std::size_t dot = whole.find('.');
    p.name = whole.substr(0, dot);
    if (dot != std::string_view::npos) p.extension = whole.substr(dot + 1);
    if (semicolon != std::string_view::npos)
      for (const char c : id.substr(semicolon + 1)) {
        if (c < '0' || c > '9' || p.version > 100000) break;
        p.version = p.version * 10 + static_cast<unsigned long>(c - '0');
      }
    return p;
  };
  const auto padded = [](std::string_view x, std::string_view y) {
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
      const auto cx = static_cast<unsigned char>(i < x.size() ? x[i] : ' ');
      const auto cy = static_cast<unsigned char>(i < y.size() ? y[i] : ' ');
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    return 0;
  };
  // Names that differ before either's name ends are in the order of that byte.
  const std::size_t differ = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin()).first -
      a.begin());
  if (differ < a.find_first_of(".;") && differ < b.find_first_of(".;") && differ < std::min(a.size(), b.size()))
    return static_cast<unsigned char>(a[differ]) < static_cast<unsigned char>(b[differ]) ? -1 : 1;
  const parts pa = split(a);
  const parts pb = split(b);
  if (const int by_name = padded(pa.name, pb.name)) return by_name;
  if (const int by_extension = padded(pa.extension, pb.extension)) return by_extension;
  return pa.version > pb.version ? -1 : pa.version < pb.version ? 1 : 0;
}

// One record of a directory's extent: `bytes` holds it, `at` is its offset
// in the extent and `position` in the image. The first two must be "." and
// ".." and agree with the directory; the others are its children.
void judge_record(image_walk& walk, const tree_rules& rules, tree_directories& tree, directory_records& here,
                  const dir_record& record, const std::uint8_t* bytes, std::uint64_t at, std::uint64_t position) {
  const std::vector<walked_directory>& dirs = tree.dirs;
  const std::uint32_t own = here.own;
  const std::string& path = here.path;
  // A record takes its identifier's length, and more only for a System
  // Use area: a record grown over the next, or shrunk into its own
  // identifier's pad byte, makes readers lose the records behind it.
  const std::size_t takes = dir_record_length(record.identifier.size());
  if (record.length != takes && (record.length < takes || !system_use_area(bytes + takes, record.length - takes))) {
    const std::string who =
        here.index < 2 || record.is_self() || record.is_parent()
            ? path + " '" + (record.is_self() ? "." : record.is_parent() ? ".." : shown(record.identifier)) + "'"
            : child_path(dirs, own, record.identifier);
    report(walk, rules, who + ": Length of Directory Record is " + number(record.length) + ", its identifier takes " +
                            number(takes) + (record.length > takes ? " and the rest is no System Use area" : ""));
  }
  // A file of several extents: its records follow one another, each but
  // the last flagged, all of one identifier.
  if (here.continued && record.identifier != *here.continued) {
    report(walk, rules, path + "/" + shown(*here.continued) +
                            ": its record says more extents follow, but the next record is not the same file's");
  }
  here.continued.reset();
  if ((record.flags & DR_FLAG_MULTI_EXTENT) != 0) {
    if (record.is_directory()) {
      report(walk, rules, child_path(dirs, own, record.identifier) + ": a directory whose record says more extents follow");
    } else {
      here.continued = record.identifier;
    }
  }
  if (here.index < 2 || record.is_self() || record.is_parent()) {
    const std::string where =
        path + " '" + (here.index == 0 ? "." : here.index == 1 ? ".." : record.is_self() ? "." : "..") + "'";
    both_halves(walk, rules, where, "Location of Extent", bytes + DR_EXTENT);
    both_halves(walk, rules, where, "Data Length", bytes + DR_DATA_LENGTH);
    judge_record_fields(walk, rules, where, record, bytes);
  }
  if (here.index == 0) {
    if (!record.is_self()) {
      report(walk, rules, path + ": the first record is not '.'");
    } else {
      if (record.extent != here.dir.extent) {
        report(walk, rules, path + ": '.' points at sector " + number(record.extent) +
                                ", not at its own extent " + number(here.dir.extent));
      }
      if (record.data_length != here.dir.length) {
        report(walk, rules, path + ": '.' says " + number(record.data_length) + " bytes, its record " +
                                (own == 1 ? "in the primary volume descriptor" : "in its parent") + " says " +
                                number(here.dir.length));
      }
    }
  } else if (here.index == 1) {
    const walked_directory* parent = own == 1 ? &here.dir : here.dir.parent != 0 ? &dirs[here.dir.parent - 1] : nullptr;
    if (!record.is_parent()) {
      report(walk, rules, path + ": the second record is not '..'");
    } else if (parent && rules.primary) {
      // xorriso's Joliet trees point each '..' at its own directory; no
      // reader follows a '..', so only the primary tree's are held to
      // their parents.
      if (record.extent != parent->extent) {
        report(walk, rules, path + ": '..' points at sector " + number(record.extent) +
                                ", not at its parent's extent " + number(parent->extent));
      } else if (parent->walked && record.data_length != parent->walked_length) {
        report(walk, rules, path + ": '..' says " + number(record.data_length) + " bytes, its parent has " +
                                number(parent->walked_length));
      }
    }
  } else if (record.is_self() || record.is_parent()) {
    report(walk, rules, path + ": a further '" + (record.is_self() ? "." : "..") + "' record at byte " +
                            number(at) + " of its extent");
  } else {
    // Readers that look a name up by halving the directory miss a record
    // out of order; every reader that reads all records finds it. Another
    // tool's rename in place can leave one so.
    if (rules.primary && here.previous && !here.order_told && identifier_order(*here.previous, record.identifier) > 0) {
      report(walk, rules,
             path + ": its records are not in name order ('" + shown(*here.previous) + "' before '" +
                 shown(record.identifier) + "')",
             check_kind::field);
      here.order_told = true;
    }
    here.previous = record.identifier;
    judge_child(walk, rules, tree, own, path, record, bytes, position);
  }
  ++here.index;
}

// Reads the records of one directory. A record never crosses a sector's end; a
// zero length byte ends the records of its sector.
void walk_directory(image_walk& walk, const tree_rules& rules, tree_directories& tree, std::uint32_t own) {
  const bool for_tree = feeds_tree(walk, rules, tree);
  const auto tree_own = static_cast<std::int32_t>(own);
  if (for_tree) {
    walk.reading->first_record.push_back(walk.reading->tree.size());
    walk.reading->continued = false;
  }
  std::vector<walked_directory>& dirs = tree.dirs;
  walked_directory& dir = dirs[own - 1];
  // The tree's length of this directory, from the sector the check reads,
  // or read on its own where the check reads none.
  const auto tree_length = [&](const std::uint8_t* first) {
    if (!for_tree) return;
    std::uint8_t alone[SECTOR_SIZE];
    if (!first && walk.read(std::uint64_t{dir.extent} * SECTOR_SIZE, alone, SECTOR_SIZE) ==
                      static_cast<std::int64_t>(SECTOR_SIZE))
      first = alone;
    tree_self(walk, tree_own, first);
  };
  const std::string path = dir_path(dirs, own);
  if (dir.extent < SYSTEM_AREA_SECTORS || dir.extent >= walk.sectors) {
    report(walk, rules, path + ": extent at sector " + number(dir.extent) + " lies outside the image's " +
                            number(walk.sectors) + " sectors");
    tree_length(nullptr);
    return;
  }
  std::uint8_t sector[SECTOR_BYTES];
  if (!read_at(walk, rules, std::uint64_t{dir.extent} * SECTOR_BYTES, sector, SECTOR_BYTES)) {
    tree_length(nullptr);
    return;
  }
  tree_length(sector);
  if (done(walk)) return;
  if (!dir.has_record) {
    // Without its record in the parent (the root's is in the primary volume
    // descriptor), the directory's "." tells its length.
    const auto self = decode_dir_record(byte_view(sector, SECTOR_BYTES), 0);
    if (!self || !self->is_self()) {
      report(walk, rules, path + ": the first record is not '.'");
      return;
    }
    dir.length = self->data_length;
  }
  if (dir.length == 0) {
    report(walk, rules, path + ": Data Length is 0");
    return;
  }
  if (!inside(walk, dir.extent, dir.length)) {
    report(walk, rules, path + ": " + number(dir.length) + " bytes at sector " + number(dir.extent) +
                            " run past the image's " + number(walk.sectors) + " sectors");
    return;
  }
  if (dir.length % SECTOR_BYTES != 0) {
    report(walk, rules, path + ": Data Length " + number(dir.length) + " is not a whole number of sectors");
  }
  // A zero length byte at the very start would hide the whole first sector:
  // the extent must begin with its '.'.
  if (sector[DR_LENGTH] == 0) {
    report(walk, rules, path + ": the first record is not '.'");
    return;
  }
  const std::uint64_t end = dir.extent + sectors_of(dir.length);
  add_item(walk, rules, {dir.extent, end, item_kind::directory, own, 0});
  // Directories that share sectors are reported as overlapping; their records
  // are read once only.
  const auto next = walk.walked.lower_bound(dir.extent);
  if ((next != walk.walked.end() && next->first < end) ||
      (next != walk.walked.begin() && std::prev(next)->second > dir.extent))
    return;
  walk.walked.emplace(dir.extent, end);
  dir.walked = true;
  dir.walked_length = dir.length;

  const std::uint64_t tree_sectors = for_tree ? walk.reading->tree.dir_by_number(tree_own)->size / SECTOR_SIZE : 0;
  directory_records here{own, path, dir, 0, std::nullopt, std::nullopt, false};
  for (std::uint64_t s = 0; s < end - dir.extent && !done(walk); ++s) {
    const std::uint64_t base = (dir.extent + s) * SECTOR_BYTES;
    if (s > 0 && !read_at(walk, rules, base, sector, SECTOR_BYTES)) {
      if (for_tree)
        refuse(walk, reading_stage::records,
               describe("directory %s at sector %u cannot be read", walk.reading->tree.dir_path(tree_own).c_str(),
                        dir.extent));
      return;
    }
    const std::uint64_t limit = std::min<std::uint64_t>(SECTOR_BYTES, dir.length - s * SECTOR_BYTES);
    const byte_view records(sector, static_cast<std::size_t>(limit));
    // The tree takes the records of the sectors its "." gives, the check
    // those of the length the directory's record gives: where the two
    // disagree the check says so.
    const bool tree_sector = for_tree && s < tree_sectors && limit == SECTOR_BYTES;
    std::size_t records_end = 0;  // of the last record of this sector
    if (for_tree && s < tree_sectors && limit < SECTOR_BYTES) tree_sectors_alone(walk, tree_own, s, s + 1);
    const auto bad = walk_dir_records(records, [&](std::size_t p, const dir_record& record) {
      if (tree_sector) tree_record(walk, tree_own, static_cast<std::size_t>(s * SECTOR_BYTES + p), record);
      if (done(walk)) return false;
      // As many as the reader keeps, and no more.
      if (++walk.records > MAX_TREE_NODES - dirs.size()) {
        report(walk, rules, "check: the directories hold more than " + number(MAX_TREE_NODES - dirs.size()) + " records");
        walk.too_many_records = true;
        return false;
      }
      records_end = p + record.length;
      judge_record(walk, rules, tree, here, record, sector + p, s * SECTOR_BYTES + p, base + p);
      return true;
    });
    if (bad && tree_sector)
      refuse(walk, reading_stage::records,
             describe("the record at byte %zu of directory %s is malformed",
                      static_cast<std::size_t>(s * SECTOR_BYTES + *bad), walk.reading->tree.dir_path(tree_own).c_str()));
    if (bad && !done(walk))
      report(walk, rules, path + ": a malformed directory record at byte " + number(s * SECTOR_BYTES + *bad) +
                              " of its extent");
    // A zero length byte ends the sector's records: what follows it must be
    // zero too, or a record was hidden from every reader.
    // Compared at once with a sector of zeros: most of a directory's sector
    // is often this rest.
    static constexpr std::uint8_t zeros[SECTOR_BYTES] = {};
    if (!bad && !done(walk) && std::memcmp(sector + records_end, zeros, limit - records_end) != 0) {
      const std::uint8_t* nonzero =
          std::find_if(sector + records_end, sector + limit, [](std::uint8_t b) { return b != 0; });
      report(walk, rules, path + ": byte " + number(s * SECTOR_BYTES + static_cast<std::uint64_t>(nonzero - sector)) +
                              " of its extent, behind the last record of its sector, is not zero");
    }
  }
  if (here.continued && !done(walk)) {
    report(walk, rules, path + "/" + shown(*here.continued) + ": its last record says more extents follow");
  }
  if (for_tree && !done(walk)) tree_sectors_alone(walk, tree_own, end - dir.extent, tree_sectors);
}

}  // namespace

void judge_record_fields(image_walk& walk, const tree_rules& rules, const std::string& where,
                         const dir_record& record, const std::uint8_t* bytes) {
  both_halves_16(walk, rules, where, "Volume Sequence Number", bytes + DR_VOLUME_SEQUENCE);
  if (record.volume_sequence != rules.volume_sequence) {
    report(walk, rules,
           where + ": Volume Sequence Number is " + number(record.volume_sequence) + ", the volume's is " +
               number(rules.volume_sequence),
           check_kind::field);
  }
  // Interleaving, extended attribute records and the flags below are what
  // this system never writes and readers do not agree on: some refuse an
  // interleaved file.
  if (record.unit_size != 0 || record.gap_size != 0) {
    report(walk, rules, where + ": recorded interleaved (File Unit Size " + number(record.unit_size) +
                            ", Interleave Gap Size " + number(record.gap_size) + ")");
  }
  if (record.ext_attr_length != 0) {
    report(walk, rules, where + ": an Extended Attribute Record of " + number(record.ext_attr_length) + " sectors");
  }
  // A hidden or associated file is one readers pass over; the other bits
  // change nothing a reader shows.
  const std::uint8_t passed_over = DR_FLAG_HIDDEN | DR_FLAG_ASSOCIATED;
  const std::uint8_t unusual = passed_over | DR_FLAG_RECORD | DR_FLAG_PROTECTION | 0x60;
  if ((record.flags & unusual) != 0) {
    static constexpr char hex[] = "0123456789ABCDEF";
    report(walk, rules,
           where + ": File Flags 0x" + hex[record.flags >> 4] + hex[record.flags & 15] +
               " (hidden, associated, record format, protection or reserved bits)",
           (record.flags & passed_over) != 0 ? check_kind::structure : check_kind::field);
  }
  if (!valid_record_date(record.date))
    report(walk, rules, where + ": Recording Date and Time out of range", check_kind::field);
}

// d-characters (ECMA-119 7.4.1: A to Z, 0 to 9, "_") and the separators "."
// and ";" of a file identifier, as the builder writes them, with "~", which
// its 8.3 names may hold. A directory's name is what the build list gives,
// upper-cased: there only the bytes that change what readers show count
// (control bytes, "/", ";", lower case). An ISO 9660:1999 volume allows any
// identifier but one with control bytes or "/".
void judge_identifier(image_walk& walk, const tree_rules& rules, const std::string& where,
                      const std::string& identifier, bool directory) {
  // A supplementary tree's identifiers are of its own character set (Joliet: UCS-2).
  if (!rules.primary) return;
  const auto shows_otherwise = [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '/'; };
  const auto d_character = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '~';
  };
  for (const char ch : identifier) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (shows_otherwise(c)) {
      report(walk, rules, where + ": the identifier holds a control byte or '/'");
      return;
    }
    if (walk.any_identifier) continue;
    if (directory ? (c == ';' || (c >= 'a' && c <= 'z')) : !(d_character(c) || c == '.' || c == ';')) {
      report(walk, rules, where + ": the identifier holds '" + shown(std::string(1, ch)) + "', which is not a d-character",
             check_kind::field);
      return;
    }
  }
  if (directory || walk.any_identifier) return;
  // At most one "." and at most one ";", the version behind it: 1 to 32767.
  // Readers cut a name at its ";" and differ on what a version that is no
  // number is: that changes the name they show, a second "." does not.
  const std::size_t version = identifier.find(';');
  const std::string name = identifier.substr(0, version);
  if (std::count(name.begin(), name.end(), '.') > 1)
    report(walk, rules, where + ": the identifier holds more than one '.'", check_kind::field);
  if (version != std::string::npos) {
    const std::string digits = identifier.substr(version + 1);
    const bool valid = !digits.empty() && digits.size() <= 5 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoul(digits) >= 1 && std::stoul(digits) <= 32767;
    if (!valid)
      report(walk, rules, where + ": the identifier's version '" + shown(digits) + "' is not a number from 1 to 32767");
  }
}

std::string dir_path(const std::vector<walked_directory>& dirs, std::uint32_t own) {
  if (own == 1) return "/";
  std::vector<std::uint32_t> chain;
  // Valid parents are earlier numbers, so the chain ends; a deep one is cut.
  for (std::uint32_t n = own; n > 1 && chain.size() < 16; n = dirs[n - 1].parent) {
    chain.push_back(n);
    if (dirs[n - 1].parent == 0) break;
  }
  std::string path = chain.size() == 16 || dirs[chain.back() - 1].parent == 0 ? "..." : "";
  for (auto n = chain.rbegin(); n != chain.rend(); ++n) {
    path += '/';
    path += shown(dirs[*n - 1].name);
  }
  return path;
}

std::string child_path(const std::vector<walked_directory>& dirs, std::uint32_t own, const std::string& name) {
  std::string path = own == 1 ? "" : dir_path(dirs, own);
  path += '/';
  path += shown(name);
  return path;
}

void walk_tree(image_walk& walk, const tree_rules& rules) {
  walk.trees.emplace_back();
  tree_directories& tree = walk.trees.back();
  const bool tables = walk_path_tables(walk, rules, tree);
  // Where the check's directories are not the tree's, the tree's lengths
  // are read first, on their own.
  if (rules.primary && reading_tree(walk) && !feeds_tree(walk, rules, tree)) tree_directory_lengths(walk);
  if (tables && !done(walk)) {
    std::vector<walked_directory>& dirs = tree.dirs;
    dirs[0].has_record = true;
    dirs[0].length = rules.descriptor.root.data_length;
    if (rules.descriptor.root.extent != dirs[0].extent) {
      report(walk, rules, std::string(rules.primary ? "primary" : "supplementary") +
                              " volume descriptor: the root's record says sector " +
                              number(rules.descriptor.root.extent) + ", the path tables say sector " +
                              number(dirs[0].extent));
    }
    // In number order every parent is walked before its children, so each
    // directory's record in its parent is known when it is walked.
    for (std::uint32_t n = 1; n <= dirs.size() && !done(walk); ++n) walk_directory(walk, rules, tree, n);
    for (std::uint32_t n = 2; n <= dirs.size() && !done(walk); ++n) {
      const walked_directory& dir = dirs[n - 1];
      if (dir.parent != 0 && dirs[dir.parent - 1].walked && !dir.has_record) {
        report(walk, rules, dir_path(dirs, n) + ": in the path tables, but without a record in its parent");
      }
    }
  }
  if (!rules.primary || !walk.reading) return;
  tree_directory_lengths(walk);
  if (!reading_tree(walk)) return;
  std::vector<std::size_t> first_record = std::move(walk.reading->first_record);
  first_record.resize(static_cast<std::size_t>(walk.reading->tree.dir_count()), walk.reading->tree.size());
  first_record.push_back(walk.reading->tree.size());
  tree_reading::finish(walk.reading->tree, std::move(first_record));
}
