// The offline consistency check of an image. It reads the volume descriptors,
// both path tables, every directory extent and the boot catalog through the
// byte reader, never the file data, and holds what it finds against ECMA-119
// and El Torito: each disagreement becomes one line.
//
// The image may be hostile. Every offset and length is held against the
// image's size before it is read, directories are walked in path table order
// (a parent number must name an earlier directory, so parents cannot form a
// cycle), no sector of a directory is walked twice, and the tables it keeps
// are bounded: at most 65535 directories (parent numbers are 16-bit), a
// bounded number of records, a bounded number of lines.
#include "format/check.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "format/records.h"
#include "format/walk.h"

namespace {

constexpr std::uint64_t SECTOR_BYTES = SECTOR_SIZE;
constexpr std::uint64_t SYSTEM_AREA_SECTORS = 16;
// Lines beyond this are summed up in one last line.
constexpr std::size_t MAX_LINES = 100;
// Parent Directory Numbers are 16-bit: no table can name more directories.
constexpr std::size_t MAX_DIRECTORIES = 65535;
// Records kept for the overlap test: far more than any image the builder
// writes holds (65536 files), few enough to keep the memory small.
constexpr std::size_t MAX_ITEMS = std::size_t{1} << 20;
// Volume descriptors looked at after the primary before giving up on a terminator.
constexpr std::uint64_t MAX_DESCRIPTORS = 32;

std::string number(std::uint64_t value) { return std::to_string(value); }

// An identifier as it may be shown: printable ASCII as it is, other bytes as \xNN.
std::string shown(const std::string& identifier) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : identifier) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

// One directory of the image, numbered as in the path tables (index + 1).
struct directory {
  std::string name;
  std::uint32_t extent = 0;
  std::uint32_t parent = 0;     // a valid earlier number, 0 when the table's was not
  std::uint64_t length = 0;     // Data Length from its record in the parent
  bool has_record = false;      // its record in the parent was seen
  bool walked = false;          // its extent was read
  std::uint64_t walked_length = 0;
};

// Something that takes sectors: two of them must never share one.
enum class item_kind { system_area, descriptors, l_path_table, m_path_table, directory, stray_directory, file };
struct item {
  std::uint64_t start = 0;
  std::uint64_t end = 0;        // first sector after it
  item_kind kind = item_kind::file;
  std::uint32_t dir = 0;        // directory number: the directory itself, or the one holding the record
  std::uint64_t record = 0;     // byte position of the record of a file or stray directory
  std::uint8_t tree = 0;        // the tree whose directories `dir` numbers: 0 the primary's
};

class checker {
 public:
  checker(const image_reader& read, std::uint64_t image_bytes)
      : read_(read), bytes_(image_bytes), sectors_(image_bytes / SECTOR_BYTES) {}

  std::vector<std::string> run();

 private:
  const image_reader& read_;
  const std::uint64_t bytes_;
  const std::uint64_t sectors_;
  std::vector<std::string> lines_;
  bool read_failed_ = false;

  std::vector<directory> dirs_;  // of the tree being walked
  // The trees walked before it, the primary's first: the overlap lines name
  // their directories.
  std::vector<std::vector<directory>> walked_trees_;
  // Set while a supplementary descriptor's tree (Joliet) is walked: its
  // lines say so, its identifiers are not d-characters, and its files are
  // the primary tree's files seen by another name.
  std::string tree_prefix_;
  std::vector<std::uint32_t> supplementary_;  // the sectors of those descriptors
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> dir_by_name_;
  std::vector<item> items_;
  bool items_full_ = false;
  std::size_t records_ = 0;  // directory records walked, "." and ".." included
  bool too_many_records_ = false;
  std::map<std::uint64_t, std::uint64_t> walked_;  // first sector -> end of each walked directory
  std::uint64_t descriptors_end_ = PVD_SECTOR + 1;
  std::optional<std::uint32_t> catalog_sector_;
  primary_descriptor primary_;
  std::uint16_t volume_sequence_ = 1;  // the primary volume descriptor's Volume Sequence Number
  // An enhanced volume descriptor (ISO 9660:1999) allows any identifier.
  bool any_identifier_ = false;

  bool done() const { return lines_.size() > MAX_LINES || read_failed_ || too_many_records_; }
  void report(const std::string& line);
  bool read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length);
  bool inside(std::uint64_t extent, std::uint64_t length) const {
    return extent <= sectors_ && sectors_of(length) <= sectors_ - extent;
  }
  void add_item(const item& given);
  // Reports when the two halves of a both-byte-order 32-bit field differ.
  void both_halves(const std::string& where, const char* field, const std::uint8_t* both);
  // The same for a 16-bit one.
  void both_halves_16(const std::string& where, const char* field, const std::uint8_t* both);
  // The fields of any directory record besides its extent and length: its
  // volume, interleaving, extended attributes, flags and date.
  void check_record_fields(const std::string& where, const dir_record& record, const std::uint8_t* bytes);
  // Reports an identifier with bytes a reader would show otherwise.
  void check_identifier(const std::string& where, const std::string& identifier, bool directory);

  bool check_primary(std::uint8_t* primary);
  void check_descriptor_set();
  bool read_path_table(const char* which, std::uint32_t location, table_order order,
                       std::vector<path_record>& records);
  bool check_path_tables();
  void walk_directory(std::uint32_t own);
  void check_child(std::uint32_t own, const std::string& own_path, const dir_record& record,
                   const std::uint8_t* bytes, std::uint64_t position);
  void check_overlaps();
  void check_boot_catalog();

  void walk_tree();
  void check_supplementary(std::uint32_t sector);
  std::string dir_path(std::uint32_t own) const { return dir_path(dirs_, own); }
  std::string child_path(std::uint32_t own, const std::string& name) const { return child_path(dirs_, own, name); }
  static std::string dir_path(const std::vector<directory>& dirs, std::uint32_t own);
  static std::string child_path(const std::vector<directory>& dirs, std::uint32_t own, const std::string& name);
  std::string label(const item& it);
};

void checker::report(const std::string& line) {
  if (lines_.size() < MAX_LINES) {
    lines_.push_back(tree_prefix_ + line);
  } else if (lines_.size() == MAX_LINES) {
    lines_.push_back("check: more than " + number(MAX_LINES) + " inconsistencies; the rest are not listed");
  }
}

bool checker::read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
  if (read_failed_) return false;
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t got = read_(offset + done, destination + done, length - done);
    if (got <= 0 || static_cast<std::uint64_t>(got) > length - done) {
      report("image: cannot read " + number(length) + " bytes at byte " + number(offset));
      read_failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void checker::add_item(const item& given) {
  if (given.start == given.end) return;
  item it = given;
  it.tree = static_cast<std::uint8_t>(walked_trees_.size());
  if (items_.size() == MAX_ITEMS) {
    if (!items_full_) report("check: more than " + number(MAX_ITEMS) + " extents; the rest are not checked for overlaps");
    items_full_ = true;
    return;
  }
  items_.push_back(it);
}

void checker::both_halves(const std::string& where, const char* field, const std::uint8_t* both) {
  const std::uint32_t little = get_u32_le(both);
  const std::uint32_t big = get_u32_be(both + 4);
  if (little != big) {
    report(where + ": " + field + " is " + number(little) + " little-endian and " + number(big) + " big-endian");
  }
}

void checker::both_halves_16(const std::string& where, const char* field, const std::uint8_t* both) {
  const std::uint16_t little = get_u16_le(both);
  const std::uint16_t big = get_u16_be(both + 2);
  if (little != big) {
    report(where + ": " + field + " is " + number(little) + " little-endian and " + number(big) + " big-endian");
  }
}

// Recording Date and Time (ECMA-119 9.1.5): all zero when not recorded,
// else a month, day, hour, minute and second in their ranges and an offset
// from GMT of -48 to 52 quarter hours.
bool valid_record_date(const std::array<std::uint8_t, DR_DATE_SIZE>& date) {
  if (std::all_of(date.begin(), date.end(), [](std::uint8_t b) { return b == 0; })) return true;
  const int offset = static_cast<std::int8_t>(date[6]);
  return date[1] >= 1 && date[1] <= 12 && date[2] >= 1 && date[2] <= 31 && date[3] <= 23 && date[4] <= 59 &&
         date[5] <= 59 && offset >= -48 && offset <= 52;
}

// A date of a volume descriptor (ECMA-119 8.4.26.1): sixteen digits and an
// offset, all zero or the digits all "0" when not recorded.
bool valid_descriptor_date(const std::uint8_t* date) {
  if (std::all_of(date, date + PVD_DATE_SIZE, [](std::uint8_t b) { return b == 0; })) return true;
  if (!std::all_of(date, date + 16, [](std::uint8_t b) { return b >= '0' && b <= '9'; })) return false;
  const auto field = [date](int at, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) value = value * 10 + (date[at + i] - '0');
    return value;
  };
  const int offset = static_cast<std::int8_t>(date[16]);
  if (offset < -48 || offset > 52) return false;
  if (std::all_of(date, date + 16, [](std::uint8_t b) { return b == '0'; })) return true;
  return field(0, 4) >= 1 && field(4, 2) >= 1 && field(4, 2) <= 12 && field(6, 2) >= 1 && field(6, 2) <= 31 &&
         field(8, 2) <= 23 && field(10, 2) <= 59 && field(12, 2) <= 59;
}

void checker::check_record_fields(const std::string& where, const dir_record& record, const std::uint8_t* bytes) {
  both_halves_16(where, "Volume Sequence Number", bytes + DR_VOLUME_SEQUENCE);
  if (record.volume_sequence != volume_sequence_) {
    report(where + ": Volume Sequence Number is " + number(record.volume_sequence) + ", the volume's is " +
           number(volume_sequence_));
  }
  // Interleaving, extended attribute records and the flags below are what
  // this system never writes and readers do not agree on.
  if (record.unit_size != 0 || record.gap_size != 0) {
    report(where + ": recorded interleaved (File Unit Size " + number(record.unit_size) + ", Interleave Gap Size " +
           number(record.gap_size) + ")");
  }
  if (record.ext_attr_length != 0) {
    report(where + ": an Extended Attribute Record of " + number(record.ext_attr_length) + " sectors");
  }
  const std::uint8_t unusual = DR_FLAG_HIDDEN | DR_FLAG_ASSOCIATED | DR_FLAG_RECORD | DR_FLAG_PROTECTION | 0x60;
  if ((record.flags & unusual) != 0) {
    static constexpr char hex[] = "0123456789ABCDEF";
    report(where + ": File Flags 0x" + hex[record.flags >> 4] + hex[record.flags & 15] +
           " (hidden, associated, record format, protection or reserved bits)");
  }
  if (!valid_record_date(record.date)) report(where + ": Recording Date and Time out of range");
}

// d-characters (ECMA-119 7.4.1: A to Z, 0 to 9, "_") and the separators "."
// and ";" of a file identifier, as the builder writes them, with "~", which
// its 8.3 names may hold. A directory's name is what the build list gives,
// upper-cased: there only the bytes that change what readers show count
// (control bytes, "/", ";", lower case). An ISO 9660:1999 volume allows any
// identifier but one with control bytes or "/".
void checker::check_identifier(const std::string& where, const std::string& identifier, bool directory) {
  // A supplementary tree's identifiers are of its own character set (Joliet: UCS-2).
  if (!tree_prefix_.empty()) return;
  const auto shows_otherwise = [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '/'; };
  const auto d_character = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '~';
  };
  for (const char ch : identifier) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (shows_otherwise(c)) {
      report(where + ": the identifier holds a control byte or '/'");
      return;
    }
    if (any_identifier_) continue;
    if (directory ? (c == ';' || (c >= 'a' && c <= 'z')) : !(d_character(c) || c == '.' || c == ';')) {
      report(where + ": the identifier holds '" + shown(std::string(1, ch)) + "', which is not a d-character");
      return;
    }
  }
  if (directory || any_identifier_) return;
  // At most one "." and at most one ";", the version behind it: 1 to 32767.
  const std::size_t version = identifier.find(';');
  const std::string name = identifier.substr(0, version);
  if (std::count(name.begin(), name.end(), '.') > 1) report(where + ": the identifier holds more than one '.'");
  if (version != std::string::npos) {
    const std::string digits = identifier.substr(version + 1);
    const bool valid = !digits.empty() && digits.size() <= 5 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoul(digits) >= 1 && std::stoul(digits) <= 32767;
    if (!valid) report(where + ": the identifier's version '" + shown(digits) + "' is not a number from 1 to 32767");
  }
}

std::string checker::dir_path(const std::vector<directory>& dirs_, std::uint32_t own) {
  if (own == 1) return "/";
  std::vector<std::uint32_t> chain;
  // Valid parents are earlier numbers, so the chain ends; a deep one is cut.
  for (std::uint32_t n = own; n > 1 && chain.size() < 16; n = dirs_[n - 1].parent) {
    chain.push_back(n);
    if (dirs_[n - 1].parent == 0) break;
  }
  std::string path = chain.size() == 16 || dirs_[chain.back() - 1].parent == 0 ? "..." : "";
  for (auto n = chain.rbegin(); n != chain.rend(); ++n) {
    path += '/';
    path += shown(dirs_[*n - 1].name);
  }
  return path;
}

std::string checker::child_path(const std::vector<directory>& dirs, std::uint32_t own, const std::string& name) {
  std::string path = own == 1 ? "" : dir_path(dirs, own);
  path += '/';
  path += shown(name);
  return path;
}

std::string checker::label(const item& it) {
  const std::vector<directory>& dirs = it.tree < walked_trees_.size() ? walked_trees_[it.tree] : dirs_;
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
      return dir_path(dirs, it.dir);
    case item_kind::stray_directory:
    case item_kind::file:
      break;
  }
  // The name is read again from the record: only files named in a line need it.
  std::uint8_t record[256] = {};
  const std::uint64_t available = std::min<std::uint64_t>(sizeof record, bytes_ - it.record);
  if (!read_at(it.record, record, static_cast<std::size_t>(available))) return "a file";
  const std::size_t name_length = std::min<std::size_t>(record[DR_NAME_LENGTH], available - DR_NAME);
  return child_path(dirs, it.dir, std::string(reinterpret_cast<const char*>(record + DR_NAME), name_length));
}

// The primary volume descriptor itself; false when nothing further can be
// read with it.
bool checker::check_primary(std::uint8_t* sector) {
  if (!read_at(std::uint64_t{PVD_SECTOR} * SECTOR_BYTES, sector, SECTOR_BYTES)) return false;
  const auto decoded = decode_primary_descriptor(byte_view(sector, SECTOR_BYTES));
  if (!decoded) {
    report("sector 16: not a primary volume descriptor with a root directory record");
    return false;
  }
  primary_ = *decoded;
  if (primary_.logical_block_size != SECTOR_BYTES) {
    report("primary volume descriptor: Logical Block Size is " + number(primary_.logical_block_size) +
           ", not 2048");
    return false;
  }
  const std::string where = "primary volume descriptor";
  both_halves(where, "Volume Space Size", sector + PVD_VOLUME_SPACE_SIZE);
  both_halves(where, "Path Table Size", sector + PVD_PATH_TABLE_SIZE);
  both_halves(where, "the root's Location of Extent", sector + PVD_ROOT_RECORD + DR_EXTENT);
  both_halves(where, "the root's Data Length", sector + PVD_ROOT_RECORD + DR_DATA_LENGTH);
  if (primary_.volume_space_size != sectors_) {
    report("primary volume descriptor: Volume Space Size is " + number(primary_.volume_space_size) +
           " sectors, the image has " + number(sectors_));
  }
  if (!primary_.root.is_directory()) report("primary volume descriptor: the root's record is not a directory's");
  both_halves_16(where, "Volume Set Size", sector + PVD_VOLUME_SET_SIZE);
  both_halves_16(where, "Volume Sequence Number", sector + PVD_VOLUME_SEQUENCE);
  both_halves_16(where, "Logical Block Size", sector + PVD_LOGICAL_BLOCK_SIZE);
  volume_sequence_ = get_u16_le(sector + PVD_VOLUME_SEQUENCE);
  const std::uint16_t set_size = get_u16_le(sector + PVD_VOLUME_SET_SIZE);
  // Volume sets, which readers do not agree on: this system writes a set of one.
  if (set_size != 1 || volume_sequence_ != 1) {
    report(where + ": volume " + number(volume_sequence_) + " of a set of " + number(set_size) +
           ", not a volume of its own");
  }
  if (sector[PVD_FILE_STRUCTURE_VERSION] != 1) {
    report(where + ": File Structure Version is " + number(sector[PVD_FILE_STRUCTURE_VERSION]) + ", not 1");
  }
  static const char* const dates[] = {"Volume Creation", "Volume Modification", "Volume Expiration",
                                      "Volume Effective"};
  for (int i = 0; i < 4; ++i) {
    if (!valid_descriptor_date(sector + PVD_DATES + i * PVD_DATE_SIZE))
      report(where + ": " + dates[i] + " Date and Time out of range");
  }
  check_record_fields(where + ": the root's record", primary_.root, sector + PVD_ROOT_RECORD);
  return true;
}

// From sector 17 to the terminator: each must be a volume descriptor; an El
// Torito boot record names the boot catalog.
void checker::check_descriptor_set() {
  std::uint8_t descriptor[SECTOR_BYTES];
  for (std::uint64_t s = PVD_SECTOR + 1; s < PVD_SECTOR + 1 + MAX_DESCRIPTORS; ++s) {
    if (s >= sectors_) {
      report("volume descriptor set: no terminator before the image's end");
      return;
    }
    if (!read_at(s * SECTOR_BYTES, descriptor, SECTOR_BYTES)) return;
    const byte_view sector(descriptor, SECTOR_BYTES);
    auto type = decode_descriptor_type(sector);
    // An enhanced volume descriptor (ISO 9660:1999) is a supplementary one of version 2.
    if (!type && std::memcmp(descriptor + VD_STANDARD_ID, VD_STANDARD_ID_TEXT, VD_STANDARD_ID_SIZE) == 0 &&
        descriptor[VD_TYPE] == VD_TYPE_SUPPLEMENTARY && descriptor[VD_VERSION] == 2) {
      type = VD_TYPE_SUPPLEMENTARY;
      any_identifier_ = true;
    }
    if (!type) {
      report("sector " + number(s) + ": not a volume descriptor, and no terminator before it");
      return;
    }
    descriptors_end_ = s + 1;
    switch (*type) {
      case VD_TYPE_TERMINATOR:
        return;
      case VD_TYPE_BOOT_RECORD:
        if (const auto catalog = decode_boot_record(sector)) {
          if (catalog_sector_) {
            report("sector " + number(s) + ": a second El Torito boot record");
          } else {
            catalog_sector_ = *catalog;
          }
        }
        break;
      case VD_TYPE_PRIMARY:
        report("sector " + number(s) + ": a second primary volume descriptor");
        break;
      case VD_TYPE_SUPPLEMENTARY:
        supplementary_.push_back(static_cast<std::uint32_t>(s));
        break;
      case VD_TYPE_PARTITION:
        break;
      default:
        report("sector " + number(s) + ": volume descriptor of unknown type " + number(*type));
        break;
    }
  }
  report("volume descriptor set: no terminator in sectors 17 to " + number(PVD_SECTOR + MAX_DESCRIPTORS));
}

// Reads one path table's records, a sector at a time. A zero length byte
// ends the records of its sector; the next record starts at the next sector.
bool checker::read_path_table(const char* which, std::uint32_t location, table_order order,
                              std::vector<path_record>& records) {
  const std::uint64_t size = primary_.path_table_size;
  if (location == 0) {
    report(std::string("primary volume descriptor: no ") + which + " path table");
    return false;
  }
  if (location < SYSTEM_AREA_SECTORS || !inside(location, size)) {
    report(std::string(which) + " path table: sectors " + number(location) + " to " +
           number(location + sectors_of(size) - 1) + " lie outside the image's " + number(sectors_) +
           " sectors");
    return false;
  }
  add_item({location, location + sectors_of(size),
            order == table_order::big ? item_kind::m_path_table : item_kind::l_path_table, 0, 0});

  // A sector at a time: the memory follows the records, not the size claimed.
  const auto runs_past = [&](std::uint64_t p) {
    report(std::string(which) + " path table: the record at byte " + number(p) +
           " runs past the Path Table Size of " + number(size));
  };
  const auto read_sector = [&](std::uint64_t n, std::uint8_t* bytes, std::size_t length) {
    return read_at((std::uint64_t{location} + n) * SECTOR_BYTES, bytes, length);
  };
  const auto end = walk_path_table_sectors(size, order, read_sector, [&](std::uint64_t p, const path_record& record) {
    if (record.size() > size - p) {
      runs_past(p);
      return false;
    }
    if (records.size() == MAX_DIRECTORIES) {
      report(std::string(which) + " path table: more than " + number(MAX_DIRECTORIES) + " directories");
      return false;
    }
    records.push_back(record);
    return true;
  });
  if (end.how == path_table_end::unreadable) return false;
  if (end.how == path_table_end::runs_past) runs_past(end.offset);
  if (records.empty()) {
    report(std::string(which) + " path table: no records");
    return false;
  }
  return true;
}

// Both tables, record by record, and the directories they number.
bool checker::check_path_tables() {
  const std::uint32_t size = primary_.path_table_size;
  if (size == 0) {
    report("primary volume descriptor: Path Table Size is 0");
    return false;
  }
  if (size > MAX_PATH_TABLE_BYTES) {
    report("primary volume descriptor: Path Table Size of " + number(size) + " bytes is more than " +
           number(MAX_DIRECTORIES) + " directories take");
    return false;
  }
  std::vector<path_record> little;
  std::vector<path_record> big;
  const bool have_little = read_path_table("L", primary_.l_path_table, table_order::little, little);
  const bool have_big = read_path_table("M", primary_.m_path_table, table_order::big, big);
  if (have_little && have_big) {
    if (little.size() != big.size()) {
      report("path tables: the L path table has " + number(little.size()) + " directories, the M path table " +
             number(big.size()));
    }
    for (std::size_t i = 0; i < std::min(little.size(), big.size()) && !done(); ++i) {
      const path_record& l = little[i];
      const path_record& m = big[i];
      if (l.identifier != m.identifier || l.extent != m.extent || l.parent != m.parent ||
          l.ext_attr_length != m.ext_attr_length) {
        report("path tables: directory " + number(i + 1) + " is " + shown(l.identifier) + " at sector " +
               number(l.extent) + " in directory " + number(l.parent) + " in the L path table, " +
               shown(m.identifier) + " at sector " + number(m.extent) + " in directory " + number(m.parent) +
               " in the M path table");
      }
    }
  }
  if (!have_little && !have_big) return false;
  const std::vector<path_record>& table = have_little ? little : big;
  const char* which = have_little ? "L path table" : "M path table";

  const std::string root_identifier(1, '\0');
  if (table[0].identifier != root_identifier || table[0].parent != 1) {
    report(std::string(which) + ": the first record is not the root's");
  }
  dirs_.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    directory& dir = dirs_[i];
    const std::uint32_t own = static_cast<std::uint32_t>(i + 1);
    dir.name = table[i].identifier;
    dir.extent = table[i].extent;
    if (table[i].ext_attr_length != 0) {
      report(std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) +
             ") has an Extended Attribute Record of " + number(table[i].ext_attr_length) + " sectors");
    }
    if (i == 0) continue;
    check_identifier(std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) + ")", dir.name,
                     true);
    // A parent always comes before its children: this is what keeps a chain
    // of parents from running in a circle.
    if (table[i].parent >= 1 && table[i].parent < own) {
      dir.parent = table[i].parent;
    } else {
      report(std::string(which) + ": directory " + number(own) + " (" + shown(dir.name) +
             ") names directory " + number(table[i].parent) + " as its parent, not an earlier one");
    }
    if (dir.name == root_identifier) {
      report(std::string(which) + ": directory " + number(own) + " has the root's identifier");
    } else if (dir.parent != 0 && !dir_by_name_.emplace(std::make_pair(dir.parent, dir.name), own).second) {
      report(dir_path(own) + ": in the path tables twice");
    }
  }
  return true;
}

void checker::check_child(std::uint32_t own, const std::string& own_path, const dir_record& record,
                          const std::uint8_t* bytes, std::uint64_t position) {
  std::string path = own == 1 ? "" : own_path;
  path += '/';
  path += shown(record.identifier);
  both_halves(path, "Location of Extent", bytes + DR_EXTENT);
  both_halves(path, "Data Length", bytes + DR_DATA_LENGTH);
  check_record_fields(path, record, bytes);
  check_identifier(path, record.identifier, record.is_directory());
  const bool fits = inside(record.extent, record.data_length);
  if (!fits) {
    report(path + ": " + number(record.data_length) + " bytes at sector " + number(record.extent) +
           " run past the image's " + number(sectors_) + " sectors");
  }
  const item taken{record.extent, record.extent + sectors_of(record.data_length),
                   record.is_directory() ? item_kind::stray_directory : item_kind::file, own, position};
  if (!record.is_directory()) {
    if (fits && tree_prefix_.empty()) add_item(taken);
    return;
  }
  const auto found = dir_by_name_.find({own, record.identifier});
  if (found == dir_by_name_.end()) {
    report(path + ": a directory the path tables do not have");
    if (fits) add_item(taken);
    return;
  }
  directory& dir = dirs_[found->second - 1];
  if (dir.has_record) {
    report(path + ": a second record of the directory");
    return;
  }
  dir.has_record = true;
  dir.length = record.data_length;
  if (record.extent != dir.extent) {
    report(path + ": the record says sector " + number(record.extent) + ", the path tables say sector " +
           number(dir.extent));
  }
}

// Reads the records of one directory. A record never crosses a sector's end; a
// zero length byte ends the records of its sector.
void checker::walk_directory(std::uint32_t own) {
  directory& dir = dirs_[own - 1];
  const std::string path = dir_path(own);
  if (dir.extent < SYSTEM_AREA_SECTORS || dir.extent >= sectors_) {
    report(path + ": extent at sector " + number(dir.extent) + " lies outside the image's " +
           number(sectors_) + " sectors");
    return;
  }
  std::uint8_t sector[SECTOR_BYTES];
  if (!read_at(std::uint64_t{dir.extent} * SECTOR_BYTES, sector, SECTOR_BYTES)) return;
  if (!dir.has_record) {
    // Without its record in the parent (the root's is in the primary volume
    // descriptor), the directory's "." tells its length.
    const auto self = decode_dir_record(byte_view(sector, SECTOR_BYTES), 0);
    if (!self || !self->is_self()) {
      report(path + ": the first record is not '.'");
      return;
    }
    dir.length = self->data_length;
  }
  if (dir.length == 0) {
    report(path + ": Data Length is 0");
    return;
  }
  if (!inside(dir.extent, dir.length)) {
    report(path + ": " + number(dir.length) + " bytes at sector " + number(dir.extent) +
           " run past the image's " + number(sectors_) + " sectors");
    return;
  }
  if (dir.length % SECTOR_BYTES != 0) {
    report(path + ": Data Length " + number(dir.length) + " is not a whole number of sectors");
  }
  // A zero length byte at the very start would hide the whole first sector:
  // the extent must begin with its '.'.
  if (sector[DR_LENGTH] == 0) {
    report(path + ": the first record is not '.'");
    return;
  }
  const std::uint64_t end = dir.extent + sectors_of(dir.length);
  add_item({dir.extent, end, item_kind::directory, own, 0});
  // Directories that share sectors are reported as overlapping; their records
  // are read once only.
  const auto next = walked_.lower_bound(dir.extent);
  if ((next != walked_.end() && next->first < end) || (next != walked_.begin() && std::prev(next)->second > dir.extent))
    return;
  walked_.emplace(dir.extent, end);
  dir.walked = true;
  dir.walked_length = dir.length;

  std::size_t index = 0;
  // The identifier of a file whose record said more extents follow.
  std::optional<std::string> continued;
  for (std::uint64_t s = 0; s < end - dir.extent && !done(); ++s) {
    const std::uint64_t base = (dir.extent + s) * SECTOR_BYTES;
    if (s > 0 && !read_at(base, sector, SECTOR_BYTES)) return;
    const std::uint64_t limit = std::min<std::uint64_t>(SECTOR_BYTES, dir.length - s * SECTOR_BYTES);
    const byte_view records(sector, static_cast<std::size_t>(limit));
    const auto bad = walk_dir_records(records, [&](std::size_t p, const dir_record& record) {
      if (done()) return false;
      // As many as the reader keeps, and no more.
      if (++records_ > MAX_TREE_NODES - dirs_.size()) {
        report("check: the directories hold more than " + number(MAX_TREE_NODES - dirs_.size()) + " records");
        too_many_records_ = true;
        return false;
      }
      const std::uint8_t* bytes = sector + p;
      // A file of several extents: its records follow one another, each but
      // the last flagged, all of one identifier.
      if (continued && record.identifier != *continued) {
        report(path + "/" + shown(*continued) + ": its record says more extents follow, but the next record is not " +
               "the same file's");
      }
      continued.reset();
      if ((record.flags & DR_FLAG_MULTI_EXTENT) != 0) {
        if (record.is_directory()) {
          report(child_path(own, record.identifier) + ": a directory whose record says more extents follow");
        } else {
          continued = record.identifier;
        }
      }
      if (index < 2 || record.is_self() || record.is_parent()) {
        const std::string where = path + " '" + (index == 0 ? "." : index == 1 ? ".." : record.is_self() ? "." : "..") + "'";
        both_halves(where, "Location of Extent", bytes + DR_EXTENT);
        both_halves(where, "Data Length", bytes + DR_DATA_LENGTH);
        check_record_fields(where, record, bytes);
      }
      if (index == 0) {
        if (!record.is_self()) {
          report(path + ": the first record is not '.'");
        } else {
          if (record.extent != dir.extent) {
            report(path + ": '.' points at sector " + number(record.extent) + ", not at its own extent " +
                   number(dir.extent));
          }
          if (record.data_length != dir.length) {
            report(path + ": '.' says " + number(record.data_length) + " bytes, its record " +
                   (own == 1 ? "in the primary volume descriptor" : "in its parent") + " says " +
                   number(dir.length));
          }
        }
      } else if (index == 1) {
        const directory* parent = own == 1 ? &dir : dir.parent != 0 ? &dirs_[dir.parent - 1] : nullptr;
        if (!record.is_parent()) {
          report(path + ": the second record is not '..'");
        } else if (parent && tree_prefix_.empty()) {
          // xorriso's Joliet trees point each '..' at its own directory; no
          // reader follows a '..', so only the primary tree's are held to
          // their parents.
          if (record.extent != parent->extent) {
            report(path + ": '..' points at sector " + number(record.extent) + ", not at its parent's extent " +
                   number(parent->extent));
          } else if (parent->walked && record.data_length != parent->walked_length) {
            report(path + ": '..' says " + number(record.data_length) + " bytes, its parent has " +
                   number(parent->walked_length));
          }
        }
      } else if (record.is_self() || record.is_parent()) {
        report(path + ": a further '" + (record.is_self() ? "." : "..") + "' record at byte " +
               number(s * SECTOR_BYTES + p) + " of its extent");
      } else {
        check_child(own, path, record, sector + p, base + p);
      }
      ++index;
      return true;
    });
    if (bad && !done())
      report(path + ": a malformed directory record at byte " + number(s * SECTOR_BYTES + *bad) + " of its extent");
  }
  if (continued && !done()) {
    report(path + "/" + shown(*continued) + ": its last record says more extents follow");
  }
}

// Sorted by first sector, each item must begin after every earlier one ends.
void checker::check_overlaps() {
  std::sort(items_.begin(), items_.end(), [](const item& a, const item& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const item* reach = nullptr;
  for (const item& it : items_) {
    if (done()) return;
    if (reach && it.start < reach->end) {
      report(label(*reach) + " and " + label(it) + " share sector " + number(it.start));
    }
    if (!reach || it.end > reach->end) reach = &it;
  }
}

void checker::check_boot_catalog() {
  if (!catalog_sector_) return;
  const std::uint64_t at = *catalog_sector_;
  if (at >= sectors_) {
    report("boot record: the boot catalog's sector " + number(at) + " lies outside the image's " +
           number(sectors_) + " sectors");
    return;
  }
  std::uint8_t sector[SECTOR_BYTES];
  if (!read_at(at * SECTOR_BYTES, sector, SECTOR_BYTES)) return;
  const auto entry = decode_boot_catalog(byte_view(sector, SECTOR_BYTES));
  if (!entry) {
    // The header and key bytes are right, so only the sum can be wrong.
    const bool entry_there = sector[BC_HEADER_ID] == 1 && sector[BC_KEY_55] == 0x55 && sector[BC_KEY_AA] == 0xAA;
    report(entry_there ? "boot catalog: the validation entry's checksum is wrong"
                       : "boot catalog: no validation entry at sector " + number(at));
    return;
  }
  bool runs_on = false;
  const std::vector<boot_image_entry> entries = decode_boot_entries(byte_view(sector, SECTOR_BYTES), runs_on);
  if (runs_on) report("boot catalog: its sections run past sector " + number(at));
  for (const boot_image_entry& e : entries) {
    const std::string which = e.offset == BC_INITIAL_ENTRY ? "the default entry" : "the entry at byte " + number(e.offset);
    if (e.boot_indicator != BC_BOOTABLE && e.boot_indicator != BC_NOT_BOOTABLE) {
      report("boot catalog: " + which + "'s Boot Indicator is " + number(e.boot_indicator));
    }
    // The sectors it loads are 512-byte virtual sectors.
    if (std::uint64_t{e.load_rba} * SECTOR_BYTES + std::uint64_t{e.sector_count} * 512 > bytes_) {
      report("boot catalog: " + which + " loads " + number(e.sector_count) + " virtual sectors from sector " +
             number(e.load_rba) + ", past the image's end");
    }
  }
  const bool on_file = std::any_of(items_.begin(), items_.end(), [&entry](const item& it) {
    return it.kind == item_kind::file && it.start == entry->load_rba;
  });
  if (!on_file) report("boot catalog: Load RBA " + number(entry->load_rba) + " is not the extent of a file");
}

// The tree of the descriptor in primary_: its path tables and every
// directory they number.
void checker::walk_tree() {
  if (check_path_tables() && !done()) {
    dirs_[0].has_record = true;
    dirs_[0].length = primary_.root.data_length;
    if (primary_.root.extent != dirs_[0].extent) {
      report(std::string(tree_prefix_.empty() ? "primary" : "supplementary") + " volume descriptor: the root's record says sector " + number(primary_.root.extent) +
             ", the path tables say sector " + number(dirs_[0].extent));
    }
    // In number order every parent is walked before its children, so each
    // directory's record in its parent is known when it is walked.
    for (std::uint32_t n = 1; n <= dirs_.size() && !done(); ++n) walk_directory(n);
    for (std::uint32_t n = 2; n <= dirs_.size() && !done(); ++n) {
      const directory& dir = dirs_[n - 1];
      if (dir.parent != 0 && dirs_[dir.parent - 1].walked && !dir.has_record) {
        report(dir_path(n) + ": in the path tables, but without a record in its parent");
      }
    }
  }
}

// A supplementary volume descriptor has the primary's layout (ECMA-119 8.5):
// its tree is walked as the primary's is, unless it is the primary's tree
// itself (a root at the same sector).
void checker::check_supplementary(std::uint32_t sector) {
  std::uint8_t descriptor[SECTOR_BYTES];
  if (!read_at(std::uint64_t{sector} * SECTOR_BYTES, descriptor, SECTOR_BYTES)) return;
  const primary_descriptor primary = primary_;
  const std::uint16_t volume_sequence = volume_sequence_;
  std::uint8_t as_primary[SECTOR_BYTES];
  std::memcpy(as_primary, descriptor, SECTOR_BYTES);
  as_primary[VD_TYPE] = VD_TYPE_PRIMARY;
  as_primary[VD_VERSION] = 1;
  const std::string where = "supplementary volume descriptor at sector " + number(sector);
  const auto decoded = decode_primary_descriptor(byte_view(as_primary, SECTOR_BYTES));
  if (!decoded) {
    report(where + ": no root directory record");
  } else if (decoded->logical_block_size != SECTOR_BYTES) {
    report(where + ": Logical Block Size is " + number(decoded->logical_block_size) + ", not 2048");
  } else if (decoded->root.extent != primary.root.extent) {
    both_halves(where, "Path Table Size", descriptor + PVD_PATH_TABLE_SIZE);
    both_halves(where, "the root's Location of Extent", descriptor + PVD_ROOT_RECORD + DR_EXTENT);
    both_halves(where, "the root's Data Length", descriptor + PVD_ROOT_RECORD + DR_DATA_LENGTH);
    tree_prefix_ = where + ": ";
    primary_ = *decoded;
    volume_sequence_ = get_u16_le(descriptor + PVD_VOLUME_SEQUENCE);
    walked_trees_.push_back(std::move(dirs_));
    dirs_.clear();
    dir_by_name_.clear();
    walk_tree();
  }
  tree_prefix_.clear();
  primary_ = primary;
  volume_sequence_ = volume_sequence;
}

std::vector<std::string> checker::run() {
  if (bytes_ % SECTOR_BYTES != 0) {
    report("image: " + number(bytes_) + " bytes, not a whole number of 2048-byte sectors");
  }
  if (sectors_ <= static_cast<std::uint64_t>(PVD_SECTOR)) {
    report("image: " + number(bytes_) + " bytes, too short for a primary volume descriptor at sector 16");
    return lines_;
  }
  std::uint8_t primary[SECTOR_BYTES];
  if (!check_primary(primary)) return lines_;
  check_descriptor_set();
  add_item({0, SYSTEM_AREA_SECTORS, item_kind::system_area, 0, 0});
  add_item({PVD_SECTOR, descriptors_end_, item_kind::descriptors, 0, 0});

  walk_tree();
  // Each supplementary descriptor's tree in turn (Joliet, ISO 9660:1999):
  // readers that prefer it see it instead of the primary's.
  for (const std::uint32_t sector : supplementary_) {
    if (done()) break;
    check_supplementary(sector);
  }
  check_overlaps();
  check_boot_catalog();
  return lines_;
}

}  // namespace

std::vector<std::string> check_image(const image_reader& read, std::uint64_t image_bytes) {
  try {
    return checker(read, image_bytes).run();
  } catch (const std::bad_alloc&) {
    return {"check: out of memory"};
  }
}
