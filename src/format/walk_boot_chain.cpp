// Would the image boot and start setup? The chain a firmware and the setup
// loader follow, judged link by link from the image's own bytes, since they
// read nothing else: the boot record, the catalog's default entry, the boot
// image it loads and, on an image that starts setup, the setup information
// file and the files it makes setup load.
//
// Run once the walk found the structure sound, so every extent read here lies
// inside the image and every directory was walked.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/image_walk.h"
#include "format/setup_info.h"
#include "format/walk.h"

namespace {

// The files the setup loader loads itself from the first disk's directory,
// before any section of the setup information file is read: the kernel, the
// setup driver and the HAL, where a section names other HAL files instead.
struct loader_file {
  const char* name;
  const char* unless_section;  // a section whose files take this one's place, or null
};
constexpr loader_file setup_loader_files[] = {
    {"NTOSKRNL.EXE", nullptr},
    {"SETUPDD.SYS", nullptr},
    {"HAL.DLL", "Hal.Load"},
};

// Files of the root that mark an image that starts Windows setup.
constexpr const char* SETUP_LOADER = "SETUPLDR.BIN";
constexpr const char* SETUP_INFORMATION = "TXTSETUP.SIF";
// A setup information file larger than this is no txtsetup.sif (the largest
// of a Windows CD is well under 1 MiB).
constexpr std::uint32_t MAX_SETUP_INFO_BYTES = 16u << 20;

// The sizes of the floppies an El Torito catalog can emulate, by media type,
// and the sectors per track of each.
struct floppy_medium {
  std::uint8_t media_type;
  const char* words;
  std::uint64_t bytes;
  std::uint16_t sectors_per_track;
};
constexpr floppy_medium floppies[] = {
    {1, "1.2 MB", 1228800, 15},
    {2, "1.44 MB", 1474560, 18},
    {3, "2.88 MB", 2949120, 36},
};
constexpr std::uint8_t MEDIA_NO_EMULATION = 0;
constexpr std::uint8_t MEDIA_HARD_DISK = 4;
// The segments a firmware loads a no-emulation image at: 0 means its default, 0x07C0.
constexpr std::uint16_t DEFAULT_LOAD_SEGMENT = 0x07C0;

// A boot sector, and the master boot record, end with these two bytes.
constexpr int BOOT_SIGNATURE = 510;
// The master boot record's four partition entries, and where each says its type.
constexpr int MBR_PARTITIONS = 446;
constexpr int MBR_ENTRY_SIZE = 16;
constexpr int MBR_ENTRY_TYPE = 4;
// The FAT BIOS parameter block of a boot sector.
constexpr int BPB_BYTES_PER_SECTOR = 11;
constexpr int BPB_FATS = 16;
constexpr int BPB_TOTAL_SECTORS = 19;     // 16-bit; 0 when the 32-bit count at 32 holds it
constexpr int BPB_SECTORS_PER_TRACK = 24;
constexpr int BPB_TOTAL_SECTORS_32 = 32;

// One record of a directory, as the chain looks files up.
struct found_file {
  std::string name;  // the identifier without its version, as readers show it
  std::uint32_t extent = 0;
  std::uint32_t length = 0;
  bool directory = false;
};

// The identifier as setup and readers name the file: without ";1", and
// without the "." some tools put after a name that has no extension.
std::string plain_name(std::string identifier) {
  identifier = identifier.substr(0, identifier.find(';'));
  if (!identifier.empty() && identifier.back() == '.') identifier.pop_back();
  return identifier;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The name setup takes a file by when it is stored compressed: its last
// character replaced by "_".
std::string compressed_name(std::string name) {
  if (!name.empty()) name.back() = '_';
  return name;
}

class boot_chain {
 public:
  explicit boot_chain(image_walk& walk) : walk_(walk), dirs_(walk.trees.front().dirs) {}

  void judge() {
    const bool setup = find(1, SETUP_LOADER, false) || find(1, SETUP_INFORMATION, false);
    if (!judge_boot_record(setup)) return;
    const std::optional<boot_image_entry> entry = default_entry();
    if (!entry) return;
    if (setup) {
      judge_boot_image(*entry);
      judge_setup();
    }
  }

 private:
  image_walk& walk_;
  const std::vector<walked_directory>& dirs_;
  const tree_rules primary_;
  // The records of the directories looked into so far, by number.
  std::vector<std::pair<std::uint32_t, std::vector<found_file>>> read_;

  void tell(const std::string& why) { report(walk_, primary_, BOOT_FINDING_PREFIX + why, check_kind::boot); }

  // The records of directory `number`, read once.
  const std::vector<found_file>& records(std::uint32_t number) {
    for (const auto& [n, files] : read_)
      if (n == number) return files;
    read_.emplace_back(number, std::vector<found_file>{});
    std::vector<found_file>& files = read_.back().second;
    const walked_directory& dir = dirs_[number - 1];
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dir.walked_length));
    if (!bytes.empty() && !read_at(walk_, primary_, std::uint64_t{dir.extent} * SECTOR_BYTES, bytes.data(), bytes.size()))
      return files;
    walk_dir_records(byte_view(bytes.data(), bytes.size()), [&files](std::size_t, const dir_record& record) {
      if (!record.is_self() && !record.is_parent())
        files.push_back({plain_name(record.identifier), record.extent, record.data_length, record.is_directory()});
      return true;
    });
    return files;
  }

  // The file (or directory) `name` of directory `number`, by setup's rule:
  // letters in either case.
  const found_file* find(std::uint32_t number, std::string_view name, bool directory) {
    for (const found_file& f : records(number))
      if (f.directory == directory && same_setup_name(f.name, name)) return &f;
    return nullptr;
  }

  // The number of the directory a backslash path from the root names; 0 when
  // the image has none.
  std::uint32_t directory(std::string_view path) {
    std::uint32_t here = 1;
    for (std::size_t start = 0; start < path.size();) {
      std::size_t end = path.find('\\', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view piece = path.substr(start, end - start);
      start = end + 1;
      if (piece.empty()) continue;
      std::uint32_t next = 0;
      for (std::uint32_t n = here + 1; n <= dirs_.size(); ++n)
        if (dirs_[n - 1].parent == here && same_setup_name(plain_name(dirs_[n - 1].name), piece)) {
          next = n;
          break;
        }
      if (next == 0) return 0;
      here = next;
    }
    return here;
  }

  // ---- 1. The boot record ------------------------------------------------------

  bool judge_boot_record(bool setup) {
    if (!walk_.boot_record) {
      if (setup) tell("the volume descriptor set holds no El Torito boot record, so no firmware finds a boot catalog");
      return false;
    }
    const auto& id = walk_.boot_record->system_id;
    std::array<std::uint8_t, BRVD_ID_SIZE> expected{};
    std::memcpy(expected.data(), BRVD_EL_TORITO, sizeof BRVD_EL_TORITO - 1);
    if (id != expected) {
      std::string shown_id(id.begin(), id.end());
      shown_id.erase(shown_id.find_last_not_of('\0') + 1);
      tell("the boot record's Boot System Identifier at sector " + number(walk_.boot_record->sector) + " is '" +
           shown(shown_id) + "', not \"" + BRVD_EL_TORITO + "\" padded with zero bytes, which a firmware looks for");
      return false;
    }
    if (!walk_.catalog_sector || !walk_.catalog) return false;
    if (*walk_.catalog_sector >= walk_.primary.volume_space_size) {
      tell("the boot record points at sector " + number(*walk_.catalog_sector) + " for the boot catalog, outside the volume's " +
           number(walk_.primary.volume_space_size) + " sectors");
      return false;
    }
    return true;
  }

  // ---- 2. The catalog ------------------------------------------------------------

  std::optional<boot_image_entry> default_entry() {
    bool runs_on = false;
    const std::vector<boot_image_entry> entries = decode_boot_entries(byte_view(walk_.catalog->data(), SECTOR_SIZE), runs_on);
    if (entries.empty() || entries.front().offset != BC_INITIAL_ENTRY) return std::nullopt;
    const boot_image_entry& entry = entries.front();
    if (entry.boot_indicator != BC_BOOTABLE) {
      tell("the boot catalog's default entry is not bootable (Boot Indicator " + number(entry.boot_indicator) + ", not 136)");
      return std::nullopt;
    }
    return entry;
  }

  // ---- 3. The boot image ---------------------------------------------------------

  // The file whose extent the entry loads: its record, read again.
  std::optional<std::pair<std::string, dir_record>> boot_file(std::uint32_t load_rba) {
    std::optional<std::pair<std::string, dir_record>> best;
    for (const item& it : walk_.items) {
      if (it.kind != item_kind::file || it.start != load_rba || it.tree != 0) continue;
      std::uint8_t bytes[255];
      const std::uint64_t in_sector = SECTOR_BYTES - it.record % SECTOR_BYTES;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, in_sector));
      if (!read_at(walk_, primary_, it.record, bytes, length)) return std::nullopt;
      const auto record = decode_dir_record(byte_view(bytes, length), 0);
      if (!record) continue;
      if (!best || record->data_length > best->second.data_length)
        best.emplace(backslashed(child_path(dirs_, it.dir, plain_name(record->identifier))), *record);
    }
    return best;
  }

  static std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  void judge_boot_image(const boot_image_entry& entry) {
    const auto file = boot_file(entry.load_rba);
    if (!file) return;
    const std::string& path = file->first;
    const std::uint32_t length = file->second.data_length;
    std::array<std::uint8_t, 512> first{};
    if (length >= first.size() && !read_at(walk_, primary_, std::uint64_t{entry.load_rba} * SECTOR_BYTES, first.data(), first.size()))
      return;
    const bool signed_sector = length >= first.size() && first[BOOT_SIGNATURE] == 0x55 && first[BOOT_SIGNATURE + 1] == 0xAA;
    if (entry.media_type == MEDIA_NO_EMULATION) {
      if (entry.sector_count == 0)
        tell("the boot catalog's default entry loads no sector of " + path + " (Sector Count 0)");
      const std::uint16_t segment = entry.load_segment;
      if (segment != 0 && segment != DEFAULT_LOAD_SEGMENT)
        tell("the boot catalog's default entry loads " + path + " at segment " + number(segment) +
             ", where a firmware loads only at 0 or 1984 (0x07C0)");
      if (std::uint64_t{entry.sector_count} * 512 > sectors_of(length) * SECTOR_BYTES)
        tell("the boot catalog's default entry loads " + number(entry.sector_count) + " virtual sectors of " + path +
             ", which holds " + number(length) + " bytes");
      return;
    }
    if (entry.media_type == MEDIA_HARD_DISK) {
      if (!signed_sector) {
        tell(path + ", the hard disk the boot catalog emulates, does not begin with a master boot record ending 55 AA");
        return;
      }
      int used = 0;
      for (int i = 0; i < 4; ++i) used += first[MBR_PARTITIONS + i * MBR_ENTRY_SIZE + MBR_ENTRY_TYPE] != 0;
      if (used != 1)
        tell(path + ", the hard disk the boot catalog emulates, has " + number(static_cast<std::uint64_t>(used)) +
             " partitions in its master boot record, where a firmware boots one");
      return;
    }
    const floppy_medium* medium = nullptr;
    for (const floppy_medium& m : floppies)
      if (m.media_type == entry.media_type) medium = &m;
    if (!medium) return;
    // A floppy of another size is the one fault: its boot sector is then
    // not held against the medium the catalog says.
    if (length != medium->bytes) {
      tell("the boot catalog says a " + std::string(medium->words) + " floppy (" + number(medium->bytes) + " bytes) for " +
           path + ", which is " + number(length) + " bytes");
      return;
    }
    if (!signed_sector) {
      tell("the first sector of " + path + ", the floppy the boot catalog emulates, does not end with 55 AA");
      return;
    }
    // A FAT boot sector: a jump, then the parameter block the floppy's
    // driver reads its geometry from.
    const bool jump = (first[0] == 0xEB && first[2] == 0x90) || first[0] == 0xE9;
    const std::uint16_t sector_bytes = get_u16_le(first.data() + BPB_BYTES_PER_SECTOR);
    const bool bpb = jump && (sector_bytes == 512 || sector_bytes == 1024 || sector_bytes == 2048 || sector_bytes == 4096) &&
                     (first[BPB_FATS] == 1 || first[BPB_FATS] == 2);
    if (!bpb) return;
    std::uint64_t sectors = get_u16_le(first.data() + BPB_TOTAL_SECTORS);
    if (sectors == 0) sectors = get_u32_le(first.data() + BPB_TOTAL_SECTORS_32);
    if (sectors * sector_bytes != medium->bytes)
      tell("the BIOS parameter block of " + path + " says " + number(sectors) + " sectors of " + number(sector_bytes) +
           " bytes, not the " + number(medium->bytes) + " bytes of the " + medium->words + " floppy the boot catalog emulates");
    const std::uint16_t per_track = get_u16_le(first.data() + BPB_SECTORS_PER_TRACK);
    if (per_track != medium->sectors_per_track)
      tell("the BIOS parameter block of " + path + " says " + number(per_track) + " sectors per track, not the " +
           number(medium->sectors_per_track) + " of the " + medium->words + " floppy the boot catalog emulates");
  }

  // ---- 4. The setup information file --------------------------------------------

  // A disk of [SourceDisksNames]: its number and its directory in the image.
  struct setup_disk {
    std::string id;
    std::string directory;  // "\I386", as the line gives it
    std::uint32_t number = 0;  // the image's directory; 0 when it has none
  };

  // Whether directory `number` holds `name`, by its name or its compressed name.
  bool holds(std::uint32_t number, const std::string& name) {
    return find(number, name, false) || find(number, compressed_name(name), false);
  }

  // A directory of a line as a path from the root: "\I386".
  static std::string shown_directory(const std::string& directory) {
    std::string path = in_directory(directory, "");
    if (path.size() > 1) path.pop_back();
    return path;
  }

  static std::string in_directory(const std::string& directory, const std::string& name) {
    std::string path = directory;
    if (path.empty() || path.front() != '\\') path.insert(path.begin(), '\\');
    if (path.back() != '\\') path += '\\';
    return upper(path + name);
  }

  void judge_setup() {
    const found_file* sif = find(1, SETUP_INFORMATION, false);
    if (!sif) {
      tell(std::string("\\") + SETUP_INFORMATION + ", which the setup loader \\" + SETUP_LOADER +
           " reads, is not in the image's root");
      return;
    }
    if (sif->length > MAX_SETUP_INFO_BYTES) {
      tell(std::string("\\") + SETUP_INFORMATION + " is " + number(sif->length) + " bytes, too large for a setup information file");
      return;
    }
    std::string text(sif->length, '\0');
    if (!text.empty() && !read_at(walk_, primary_, std::uint64_t{sif->extent} * SECTOR_BYTES,
                                  reinterpret_cast<std::uint8_t*>(text.data()), text.size()))
      return;
    const setup_info info = read_setup_info(text);
    for (const setup_info_fault& fault : info.faults)
      tell(std::string("\\") + SETUP_INFORMATION + " does not read as a setup information file: " +
           setup_info_fault_words(fault));

    std::vector<setup_disk> disks;
    if (const setup_info_section* names = info.section("SourceDisksNames")) {
      for (const setup_info_line& line : names->lines) {
        setup_disk disk{line.key, line.values.size() > 3 ? line.values[3] : std::string(), 0};
        disk.number = directory(disk.directory);
        const std::string which = "disk " + line.key + " of [SourceDisksNames]";
        if (disk.number == 0) tell(shown_directory(disk.directory) + ", the directory of " + which + ", is not in the image");
        // The tag file stands in the root, whether the line gives it a "\" or not.
        std::string tag_name = line.values.size() > 1 ? line.values[1] : std::string();
        tag_name.erase(0, std::min(tag_name.size(), tag_name.find_first_not_of('\\')));
        if (!tag_name.empty() && !holds(1, tag_name))
          tell(in_directory("\\", tag_name) + ", the tag file of " + which + ", is not in the image's root");
        disks.push_back(std::move(disk));
      }
    }
    if (disks.empty()) {
      tell(std::string("\\") + SETUP_INFORMATION + " names no disk in [SourceDisksNames], so setup finds none of its files");
      return;
    }

    const setup_info_section* files = info.section("SourceDisksFiles");
    const auto disk_of = [&disks](const std::string& id) -> const setup_disk* {
      for (const setup_disk& d : disks)
        if (same_setup_name(d.id, id)) return &d;
      return nullptr;
    };
    for (const setup_info_section& section : info.sections) {
      const std::string_view name = section.name;
      if (name.size() < 5 || !same_setup_name(name.substr(name.size() - 5), ".Load")) continue;
      const std::string which = "[" + section.name + "]";
      for (const setup_info_line& line : section.lines) {
        if (line.values.empty() || line.values.front().empty()) continue;
        const std::string& file = line.values.front();
        const setup_info_line* entry = nullptr;
        if (files)
          for (const setup_info_line& f : files->lines)
            if (same_setup_name(f.key, file)) {
              entry = &f;
              break;
            }
        if (!entry) {
          tell(file + ", which " + which + " makes setup load, has no entry in [SourceDisksFiles]");
          continue;
        }
        const std::string disk_id = entry->values.empty() ? std::string() : entry->values.front();
        const setup_disk* disk = disk_of(disk_id);
        if (!disk) {
          tell(file + ", which " + which + " makes setup load, is on disk " + disk_id + ", which [SourceDisksNames] does not name");
          continue;
        }
        if (disk->number != 0 && !holds(disk->number, file))
          tell(in_directory(disk->directory, file) + ", which " + which + " makes setup load, is not in the image");
      }
    }

    const setup_disk& first = disks.front();
    if (first.number == 0) return;
    for (const loader_file& own : setup_loader_files) {
      if (own.unless_section) {
        const setup_info_section* instead = info.section(own.unless_section);
        if (instead && !instead->lines.empty()) continue;
      }
      if (!holds(first.number, own.name))
        tell(in_directory(first.directory, own.name) + ", which the setup loader loads itself, is not in the image");
    }
  }
};

}  // namespace

void judge_boot_chain(image_walk& walk) {
  if (walk.trees.empty() || walk.trees.front().dirs.empty()) return;
  boot_chain(walk).judge();
}
