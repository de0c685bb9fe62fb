// The El Torito boot catalog: its validation entry and every entry that
// loads a boot image.
#include <algorithm>
#include <string>
#include <vector>

#include "format/image_walk.h"

void judge_boot_catalog(image_walk& walk) {
  if (!walk.catalog_sector) return;
  const tree_rules primary;
  const std::uint64_t at = *walk.catalog_sector;
  if (at >= walk.sectors) {
    report(walk, primary, "boot record: the boot catalog's sector " + number(at) + " lies outside the image's " +
                              number(walk.sectors) + " sectors");
    return;
  }
  // Read with the descriptors; a sector that could not be read then is read
  // again here, to tell why. After a failed read the walk reads nothing more.
  std::array<std::uint8_t, SECTOR_SIZE> bytes{};
  if (walk.read_failed) return;
  if (walk.catalog) {
    bytes = *walk.catalog;
  } else if (!read_at(walk, primary, at * SECTOR_BYTES, bytes.data(), SECTOR_SIZE)) {
    return;
  }
  const std::uint8_t* sector = bytes.data();
  const auto entry = decode_boot_catalog(byte_view(sector, SECTOR_BYTES));
  if (!entry) {
    // The header and key bytes are right, so only the sum can be wrong.
    const bool entry_there = sector[BC_HEADER_ID] == 1 && sector[BC_KEY_55] == 0x55 && sector[BC_KEY_AA] == 0xAA;
    report(walk, primary, entry_there ? "boot catalog: the validation entry's checksum is wrong"
                                      : "boot catalog: no validation entry at sector " + number(at));
    return;
  }
  bool runs_on = false;
  const std::vector<boot_image_entry> entries = decode_boot_entries(byte_view(sector, SECTOR_BYTES), runs_on);
  if (runs_on) report(walk, primary, "boot catalog: its sections run past sector " + number(at));
  for (const boot_image_entry& e : entries) {
    const std::string which =
        e.offset == BC_INITIAL_ENTRY ? "the default entry" : "the entry at byte " + number(e.offset);
    if (e.boot_indicator != BC_BOOTABLE && e.boot_indicator != BC_NOT_BOOTABLE) {
      report(walk, primary, "boot catalog: " + which + "'s Boot Indicator is " + number(e.boot_indicator));
    }
    // No emulation, a 1.2, 1.44 or 2.88 MB floppy or a hard disk; a section
    // entry's higher bits say more of it.
    const std::uint8_t media = e.offset == BC_INITIAL_ENTRY ? e.media_type : e.media_type & 0x0F;
    if (media > 4) report(walk, primary, "boot catalog: " + which + "'s Boot Media Type is " + number(e.media_type));
    // The sectors it loads are 512-byte virtual sectors.
    if (std::uint64_t{e.load_rba} * SECTOR_BYTES + std::uint64_t{e.sector_count} * 512 > walk.bytes) {
      report(walk, primary, "boot catalog: " + which + " loads " + number(e.sector_count) +
                                " virtual sectors from sector " + number(e.load_rba) + ", past the image's end");
    }
  }
  const bool on_file = std::any_of(walk.items.begin(), walk.items.end(), [&entry](const item& it) {
    return it.kind == item_kind::file && it.start == entry->load_rba;
  });
  if (!on_file) report(walk, primary, "boot catalog: Load RBA " + number(entry->load_rba) + " is not the extent of a file");
}
