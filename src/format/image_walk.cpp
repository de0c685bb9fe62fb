// The walk's driver and what every step of it shares: the lines, the reads,
// and the refusal of the tree being read.
#include "format/image_walk.h"

std::string number(std::uint64_t value) { return std::to_string(value); }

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

bool done(const image_walk& walk) {
  // Once the tree is refused, or a directory runs over another, only the
  // directories' lengths are read further (walk_tree).
  if (walk.reading && (walk.reading->refusal || walk.reading->overlap)) return true;
  return (walk.lines.size() > MAX_LINES && !walk.reading) || walk.read_failed || walk.too_many_records;
}

void report(image_walk& walk, const tree_rules& rules, const std::string& line, check_kind kind) {
  if (kind == check_kind::structure && !walk.first_structural) walk.first_structural = rules.prefix + line;
  if (walk.lines.size() < MAX_LINES) {
    walk.lines.push_back(rules.prefix + line);
    walk.kinds.push_back(kind);
  } else if (walk.lines.size() == MAX_LINES) {
    walk.lines.push_back("check: more than " + number(MAX_LINES) + " inconsistencies; the rest are not listed");
    walk.kinds.push_back(check_kind::field);
  }
}

bool read_at(image_walk& walk, const tree_rules& rules, std::uint64_t offset, std::uint8_t* destination,
             std::size_t length) {
  if (walk.read_failed) return false;
  std::size_t got_all = 0;
  while (got_all < length) {
    const std::int64_t got = walk.read(offset + got_all, destination + got_all, length - got_all);
    if (got <= 0 || static_cast<std::uint64_t>(got) > length - got_all) {
      report(walk, rules, "image: cannot read " + number(length) + " bytes at byte " + number(offset));
      walk.read_failed = true;
      return false;
    }
    got_all += static_cast<std::size_t>(got);
  }
  return true;
}

bool inside(const image_walk& walk, std::uint64_t extent, std::uint64_t length) {
  return extent <= walk.sectors && sectors_of(length) <= walk.sectors - extent;
}

bool inside_bytes(const image_walk& walk, std::uint32_t extent, std::uint64_t length) {
  return std::uint64_t{extent} * SECTOR_SIZE + length <= walk.bytes;
}

namespace {

void halves_agree(image_walk& walk, const tree_rules& rules, const std::string& where, const char* field,
                  std::uint64_t little, std::uint64_t big) {
  if (little != big) {
    report(walk, rules,
           where + ": " + field + " is " + number(little) + " little-endian and " + number(big) + " big-endian");
  }
}

}  // namespace

void both_halves(image_walk& walk, const tree_rules& rules, const std::string& where, const char* field,
                 const std::uint8_t* both) {
  halves_agree(walk, rules, where, field, get_u32_le(both), get_u32_be(both + 4));
}

void both_halves_16(image_walk& walk, const tree_rules& rules, const std::string& where, const char* field,
                    const std::uint8_t* both) {
  halves_agree(walk, rules, where, field, get_u16_le(both), get_u16_be(both + 2));
}

void refuse(image_walk& walk, reading_stage stage, std::string message) {
  if (!walk.reading) return;
  auto& refusal = walk.reading->refusal;
  if (!refusal || stage < refusal->first) refusal.emplace(stage, std::move(message));
}

bool reading_tree(const image_walk& walk) { return walk.reading && !walk.reading->refusal; }

void walk_image(image_walk& walk) {
  const tree_rules primary;
  if (walk.bytes % SECTOR_BYTES != 0) {
    report(walk, primary, "image: " + number(walk.bytes) + " bytes, not a whole number of 2048-byte sectors");
  }
  if (walk.sectors <= static_cast<std::uint64_t>(PVD_SECTOR)) {
    report(walk, primary,
           "image: " + number(walk.bytes) + " bytes, too short for a primary volume descriptor at sector 16");
    refuse(walk, reading_stage::descriptors,
           describe("the image is %llu bytes long, too short to hold a volume descriptor at sector %d",
                    static_cast<unsigned long long>(walk.bytes), static_cast<int>(PVD_SECTOR)));
    return;
  }
  if (!walk_primary(walk, primary)) return;
  walk_descriptor_set(walk, primary);
  add_item(walk, primary, {0, SYSTEM_AREA_SECTORS, item_kind::system_area, 0, 0});
  add_item(walk, primary, {PVD_SECTOR, walk.descriptors_end, item_kind::descriptors, 0, 0});

  tree_rules rules;
  rules.descriptor = walk.primary;
  rules.volume_sequence = walk.volume_sequence;
  walk_tree(walk, rules);
  // The tree is refused, or will be with the first finding that changes what
  // is read: what follows changes nothing of that.
  if (walk.reading && (walk.reading->refusal || walk.first_structural)) return;
  // Each supplementary descriptor's tree in turn (Joliet, ISO 9660:1999):
  // readers that prefer it see it instead of the primary's.
  for (const std::uint32_t sector : walk.supplementary) {
    if (done(walk)) break;
    if (const auto supplementary = supplementary_rules(walk, rules, sector)) walk_tree(walk, *supplementary);
  }
  judge_overlaps(walk);
  judge_boot_catalog(walk);
  if (!walk.first_structural && !walk.read_failed && !done(walk)) judge_boot_chain(walk);
}
