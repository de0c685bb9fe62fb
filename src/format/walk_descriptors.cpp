// The volume descriptors: the primary at sector 16, the set up to its
// terminator, the boot record's catalog sector and, for the tree, what other
// tools write around them.
#include <algorithm>
#include <cstring>
#include <string>

#include "format/image_walk.h"

namespace {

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

// Reads exactly `length` bytes at `offset` for the tree's facts, which are
// no finding when they cannot be read.
bool read_exactly(const image_walk& walk, std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
  return walk.read(offset, destination, length) == static_cast<std::int64_t>(length);
}

// Whether the system area holds a partition table: an MBR with a partition
// entry in use, or the protective MBR of a GPT.
bool holds_partition_table(const image_walk& walk) {
  std::uint8_t sector[SECTOR_SIZE];
  if (!read_exactly(walk, 0, sector, SECTOR_SIZE)) return false;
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
std::optional<std::uint32_t> udf_recognition(const image_walk& walk, std::uint32_t terminator) {
  std::uint8_t sector[SECTOR_SIZE];
  for (std::uint32_t s = terminator + 1; s <= terminator + MAX_DESCRIPTORS; ++s) {
    if (!read_exactly(walk, std::uint64_t{s} * SECTOR_SIZE, sector, SECTOR_SIZE)) return std::nullopt;
    const std::string id(reinterpret_cast<const char*>(sector + VD_STANDARD_ID), VD_STANDARD_ID_SIZE);
    if (id == "NSR02" || id == "NSR03") return s;
    if (id != "BEA01" && id != "TEA01" && id != "BOOT2" && id != "CD001") return std::nullopt;
  }
  return std::nullopt;
}

// The descriptor type of a sector; an enhanced volume descriptor (ISO
// 9660:1999) is a supplementary one of version 2.
std::optional<std::uint8_t> descriptor_type(const std::uint8_t* descriptor, bool& enhanced) {
  auto type = decode_descriptor_type(byte_view(descriptor, SECTOR_BYTES));
  enhanced = !type && std::memcmp(descriptor + VD_STANDARD_ID, VD_STANDARD_ID_TEXT, VD_STANDARD_ID_SIZE) == 0 &&
             descriptor[VD_TYPE] == VD_TYPE_SUPPLEMENTARY && descriptor[VD_VERSION] == 2;
  if (enhanced) type = VD_TYPE_SUPPLEMENTARY;
  return type;
}

// What the tree needs after the set: the UDF bridge, a partition table and
// the catalog's entries.
void read_set_facts(image_walk& walk) {
  image_facts& facts = walk.reading->tree.facts;
  if (facts.terminator_sector == 0) {
    refuse(walk, reading_stage::descriptors, describe("the volume descriptor set has no terminator"));
    return;
  }
  facts.udf_sector = udf_recognition(walk, facts.terminator_sector);
  facts.partition_table = holds_partition_table(walk);
  if (!facts.catalog_sector) return;
  if (!walk.catalog) {
    refuse(walk, reading_stage::catalog, describe("the boot catalog at sector %u cannot be read", *facts.catalog_sector));
    return;
  }
  const byte_view catalog(walk.catalog->data(), SECTOR_SIZE);
  facts.boot = decode_boot_catalog(catalog);
  facts.boot_entries = decode_boot_entries(catalog, facts.catalog_runs_on);
}

}  // namespace

bool walk_primary(image_walk& walk, const tree_rules& rules) {
  std::uint8_t sector[SECTOR_BYTES];
  if (!read_at(walk, rules, std::uint64_t{PVD_SECTOR} * SECTOR_BYTES, sector, SECTOR_BYTES)) {
    refuse(walk, reading_stage::descriptors, describe("sector %d cannot be read", static_cast<int>(PVD_SECTOR)));
    return false;
  }
  const auto decoded = decode_primary_descriptor(byte_view(sector, SECTOR_BYTES));
  if (!decoded) {
    report(walk, rules, "sector 16: not a primary volume descriptor with a root directory record");
    refuse(walk, reading_stage::descriptors,
           describe("sector %d is not a primary volume descriptor", static_cast<int>(PVD_SECTOR)));
    return false;
  }
  walk.primary = *decoded;
  if (walk.reading) {
    std::memcpy(walk.reading->tree.facts.volume_descriptor.data(), sector, SECTOR_SIZE);
    walk.reading->tree.facts.primary = *decoded;
  }
  const primary_descriptor& primary = walk.primary;
  if (primary.logical_block_size != SECTOR_BYTES) {
    report(walk, rules,
           "primary volume descriptor: Logical Block Size is " + number(primary.logical_block_size) + ", not 2048");
    refuse(walk, reading_stage::descriptors, describe("the logical block size is %u, not %d",
                                                      primary.logical_block_size, static_cast<int>(SECTOR_SIZE)));
    return false;
  }
  if (std::uint64_t{primary.volume_space_size} * SECTOR_SIZE > walk.bytes) {
    refuse(walk, reading_stage::descriptors,
           describe("the Volume Space Size is %u sectors, but the image holds only %llu bytes",
                    primary.volume_space_size, static_cast<unsigned long long>(walk.bytes)));
  }
  const std::string where = "primary volume descriptor";
  both_halves(walk, rules, where, "Volume Space Size", sector + PVD_VOLUME_SPACE_SIZE);
  both_halves(walk, rules, where, "Path Table Size", sector + PVD_PATH_TABLE_SIZE);
  both_halves(walk, rules, where, "the root's Location of Extent", sector + PVD_ROOT_RECORD + DR_EXTENT);
  both_halves(walk, rules, where, "the root's Data Length", sector + PVD_ROOT_RECORD + DR_DATA_LENGTH);
  if (primary.volume_space_size != walk.sectors) {
    report(walk, rules,
           "primary volume descriptor: Volume Space Size is " + number(primary.volume_space_size) +
               " sectors, the image has " + number(walk.sectors));
  }
  if (!primary.root.is_directory()) report(walk, rules, "primary volume descriptor: the root's record is not a directory's");
  both_halves_16(walk, rules, where, "Volume Set Size", sector + PVD_VOLUME_SET_SIZE);
  both_halves_16(walk, rules, where, "Volume Sequence Number", sector + PVD_VOLUME_SEQUENCE);
  both_halves_16(walk, rules, where, "Logical Block Size", sector + PVD_LOGICAL_BLOCK_SIZE);
  walk.volume_sequence = get_u16_le(sector + PVD_VOLUME_SEQUENCE);
  const std::uint16_t set_size = get_u16_le(sector + PVD_VOLUME_SET_SIZE);
  // Volume sets, which readers do not agree on: this system writes a set of one.
  if (set_size != 1 || walk.volume_sequence != 1) {
    report(walk, rules,
           where + ": volume " + number(walk.volume_sequence) + " of a set of " + number(set_size) +
               ", not a volume of its own",
           check_kind::field);
  }
  if (sector[PVD_FILE_STRUCTURE_VERSION] != 1) {
    // Some readers refuse a volume of another version.
    report(walk, rules, where + ": File Structure Version is " + number(sector[PVD_FILE_STRUCTURE_VERSION]) + ", not 1");
  }
  static const char* const dates[] = {"Volume Creation", "Volume Modification", "Volume Expiration",
                                      "Volume Effective"};
  for (int i = 0; i < 4; ++i) {
    if (!valid_descriptor_date(sector + PVD_DATES + i * PVD_DATE_SIZE))
      report(walk, rules, where + ": " + dates[i] + " Date and Time out of range", check_kind::field);
  }
  tree_rules own = rules;
  own.volume_sequence = walk.volume_sequence;
  judge_record_fields(walk, own, where + ": the root's record", primary.root, sector + PVD_ROOT_RECORD);
  return true;
}

// From sector 17 to the terminator: each must be a volume descriptor; an El
// Torito boot record names the boot catalog. Descriptors other tools write
// (a Joliet tree, an enhanced or partition descriptor) are noted for the
// updater, which cannot follow them.
void walk_descriptor_set(image_walk& walk, const tree_rules& rules) {
  image_facts* facts = walk.reading ? &walk.reading->tree.facts : nullptr;
  std::uint8_t descriptor[SECTOR_BYTES];
  const auto end = [&] {
    if (walk.catalog_sector && *walk.catalog_sector < walk.sectors) {
      std::array<std::uint8_t, SECTOR_SIZE> catalog;
      if (read_exactly(walk, std::uint64_t{*walk.catalog_sector} * SECTOR_BYTES, catalog.data(), SECTOR_SIZE))
        walk.catalog = catalog;
    }
    if (facts) read_set_facts(walk);
  };
  for (std::uint64_t s = PVD_SECTOR + 1; s < PVD_SECTOR + 1 + MAX_DESCRIPTORS; ++s) {
    const auto sector_number = static_cast<std::uint32_t>(s);
    if (s >= walk.sectors) {
      report(walk, rules, "volume descriptor set: no terminator before the image's end");
      refuse(walk, reading_stage::descriptors,
             describe("the volume descriptor set ends at sector %u without a terminator", sector_number));
      return end();
    }
    if (!read_at(walk, rules, s * SECTOR_BYTES, descriptor, SECTOR_BYTES)) {
      refuse(walk, reading_stage::descriptors,
             describe("the volume descriptor set ends at sector %u without a terminator", sector_number));
      return end();
    }
    const byte_view sector(descriptor, SECTOR_BYTES);
    bool enhanced = false;
    const auto type = descriptor_type(descriptor, enhanced);
    if (enhanced) walk.any_identifier = true;
    if (!type) {
      report(walk, rules, "sector " + number(s) + ": not a volume descriptor, and no terminator before it");
      refuse(walk, reading_stage::descriptors,
             describe("the volume descriptor set has no terminator before sector %u", sector_number));
      return end();
    }
    walk.descriptors_end = s + 1;
    if (*type == VD_TYPE_TERMINATOR) {
      if (facts) facts->terminator_sector = sector_number;
      return end();
    }
    if (facts) {
      const auto catalog = decode_boot_record(sector);
      if (!catalog || facts->catalog_sector) {
        facts->other_descriptors.push_back({sector_number, *type});
      } else if (!inside_bytes(walk, *catalog, SECTOR_SIZE)) {
        refuse(walk, reading_stage::descriptors,
               describe("the boot record points at sector %u, outside the image", *catalog));
      } else {
        facts->catalog_sector = *catalog;
        facts->boot_record_sector = sector_number;
      }
    }
    switch (*type) {
      case VD_TYPE_BOOT_RECORD:
        if (!walk.boot_record) {
          walk.boot_record.emplace();
          walk.boot_record->sector = sector_number;
          std::memcpy(walk.boot_record->system_id.data(), descriptor + BRVD_SYSTEM_ID, BRVD_ID_SIZE);
        }
        if (const auto catalog = decode_boot_record(sector)) {
          if (walk.catalog_sector) {
            report(walk, rules, "sector " + number(s) + ": a second El Torito boot record");
          } else {
            walk.catalog_sector = *catalog;
          }
        }
        break;
      case VD_TYPE_PRIMARY:
        report(walk, rules, "sector " + number(s) + ": a second primary volume descriptor");
        break;
      case VD_TYPE_SUPPLEMENTARY:
        walk.supplementary.push_back(sector_number);
        break;
      case VD_TYPE_PARTITION:
        break;
      default:
        report(walk, rules, "sector " + number(s) + ": volume descriptor of unknown type " + number(*type));
        break;
    }
  }
  report(walk, rules, "volume descriptor set: no terminator in sectors 17 to " + number(PVD_SECTOR + MAX_DESCRIPTORS));
  end();
}

// A supplementary volume descriptor has the primary's layout (ECMA-119 8.5):
// its tree is walked as the primary's is, unless it is the primary's tree
// itself (a root at the same sector).
std::optional<tree_rules> supplementary_rules(image_walk& walk, const tree_rules& primary, std::uint32_t sector) {
  std::uint8_t descriptor[SECTOR_BYTES];
  if (!read_at(walk, primary, std::uint64_t{sector} * SECTOR_BYTES, descriptor, SECTOR_BYTES)) return std::nullopt;
  std::uint8_t as_primary[SECTOR_BYTES];
  std::memcpy(as_primary, descriptor, SECTOR_BYTES);
  as_primary[VD_TYPE] = VD_TYPE_PRIMARY;
  as_primary[VD_VERSION] = 1;
  const std::string where = "supplementary volume descriptor at sector " + number(sector);
  const auto decoded = decode_primary_descriptor(byte_view(as_primary, SECTOR_BYTES));
  if (!decoded) {
    report(walk, primary, where + ": no root directory record");
    return std::nullopt;
  }
  if (decoded->logical_block_size != SECTOR_BYTES) {
    report(walk, primary, where + ": Logical Block Size is " + number(decoded->logical_block_size) + ", not 2048");
    return std::nullopt;
  }
  if (decoded->root.extent == primary.descriptor.root.extent) return std::nullopt;
  both_halves(walk, primary, where, "Path Table Size", descriptor + PVD_PATH_TABLE_SIZE);
  both_halves(walk, primary, where, "the root's Location of Extent", descriptor + PVD_ROOT_RECORD + DR_EXTENT);
  both_halves(walk, primary, where, "the root's Data Length", descriptor + PVD_ROOT_RECORD + DR_DATA_LENGTH);
  tree_rules rules;
  rules.primary = false;
  rules.prefix = where + ": ";
  rules.descriptor = *decoded;
  rules.volume_sequence = get_u16_le(descriptor + PVD_VOLUME_SEQUENCE);
  return rules;
}
