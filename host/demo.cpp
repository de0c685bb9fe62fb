// The demo machine writer. Everything it writes is made here from scratch: the
// texts, the two floppies with their FAT12 file systems and the partitioned
// disk. The boot sectors come from demoboot.asm, assembled at build time.
#include "demo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/byteorder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t recovery_boot_sector[] = {
#include "demoboot.inc"
};
constexpr std::uint8_t setup_boot_sector[] = {
#include "setupboot.inc"
};
static_assert(sizeof recovery_boot_sector == 512 && sizeof setup_boot_sector == 512);

// The first line of the demo's machine.toml: it marks a folder that the demo
// wrote and may therefore write again.
constexpr std::string_view machine_marker = "# pelcor demo machine";

using byte_buffer = std::vector<std::uint8_t>;

// --- FAT12 floppy, 3.5 inch 1.44 MB ---------------------------------------

constexpr std::size_t sector_size = 512;
constexpr std::size_t floppy_sectors = 2880;
constexpr std::size_t fat_first_sector = 1;
constexpr std::size_t fat_sectors = 9;
constexpr std::size_t fat_count = 2;
constexpr std::size_t root_first_sector = fat_first_sector + fat_count * fat_sectors;  // 19
constexpr std::size_t root_entries = 224;
constexpr std::size_t root_sectors = root_entries * 32 / sector_size;                  // 14
constexpr std::size_t data_first_sector = root_first_sector + root_sectors;            // 33
constexpr std::uint8_t media_descriptor = 0xF0;

// Directory entry fields.
constexpr std::size_t dirent_size = 32;
constexpr std::size_t dirent_attributes = 11;
constexpr std::size_t dirent_time = 22;
constexpr std::size_t dirent_date = 24;
constexpr std::size_t dirent_first_cluster = 26;
constexpr std::size_t dirent_file_size = 28;
constexpr std::uint8_t attribute_volume_label = 0x08;
constexpr std::uint8_t attribute_archive = 0x20;
// 1 January 2000, 12:00, in the FAT date and time encodings.
constexpr std::uint16_t fat_date = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t fat_time = 12 << 11;

struct floppy_file {
  std::string_view name;  // 8.3, upper case
  std::string_view content;
};

void set_fat12_entry(byte_buffer& image, unsigned cluster, unsigned value) {
  for (std::size_t copy = 0; copy < fat_count; ++copy) {
    const std::size_t at = (fat_first_sector + copy * fat_sectors) * sector_size + cluster * 3 / 2;
    if (cluster & 1) {
      image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | ((value & 0x0F) << 4));
      image[at + 1] = static_cast<std::uint8_t>(value >> 4);
    } else {
      image[at] = static_cast<std::uint8_t>(value);
      image[at + 1] = static_cast<std::uint8_t>((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// An 8.3 name as the 11 blank-padded bytes of a directory entry.
void put_short_name(byte_buffer& image, std::size_t at, std::string_view name) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 11, ' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), image.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), image.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

// A formatted floppy with the given boot sector, volume label and files in its
// root directory, each in consecutive clusters from cluster 2 on. The last
// sector stays free: the setup floppy adaptation keeps a sector there.
byte_buffer fat12_floppy(std::span<const std::uint8_t, 512> boot, std::string_view label,
                         std::initializer_list<floppy_file> files) {
  byte_buffer image(floppy_sectors * sector_size, 0);
  std::copy(boot.begin(), boot.end(), image.begin());
  set_fat12_entry(image, 0, 0xF00 | media_descriptor);
  set_fat12_entry(image, 1, 0xFFF);

  std::size_t entry = root_first_sector * sector_size;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(entry), 11, ' ');
  std::copy_n(label.begin(), std::min<std::size_t>(label.size(), 11), image.begin() + static_cast<std::ptrdiff_t>(entry));
  image[entry + dirent_attributes] = attribute_volume_label;
  put_u16_le(fat_time, &image[entry + dirent_time]);
  put_u16_le(fat_date, &image[entry + dirent_date]);
  entry += dirent_size;

  unsigned cluster = 2;
  for (const floppy_file& file : files) {
    const unsigned clusters = static_cast<unsigned>((file.content.size() + sector_size - 1) / sector_size);
    put_short_name(image, entry, file.name);
    image[entry + dirent_attributes] = attribute_archive;
    put_u16_le(fat_time, &image[entry + dirent_time]);
    put_u16_le(fat_date, &image[entry + dirent_date]);
    put_u16_le(clusters ? static_cast<std::uint16_t>(cluster) : 0, &image[entry + dirent_first_cluster]);
    put_u32_le(static_cast<std::uint32_t>(file.content.size()), &image[entry + dirent_file_size]);
    entry += dirent_size;
    const std::size_t data = (data_first_sector + cluster - 2) * sector_size;
    std::copy(file.content.begin(), file.content.end(), image.begin() + static_cast<std::ptrdiff_t>(data));
    for (unsigned i = 0; i < clusters; ++i, ++cluster) set_fat12_entry(image, cluster, i + 1 == clusters ? 0xFFF : cluster + 1);
  }
  return image;
}

// --- Partitioned disk -------------------------------------------------------

constexpr std::size_t disk_sectors = 4096;  // 2 MiB
constexpr std::size_t partition_table = 446;
constexpr std::size_t partition_entry_size = 16;
constexpr std::size_t disk_signature = 440;
constexpr std::size_t boot_signature = 510;

// Cylinder, head and sector of an absolute sector, for a 255-head, 63-sector
// geometry; sectors beyond cylinder 1023 get the customary 1023/254/63.
void put_chs(byte_buffer& b, std::size_t at, std::uint32_t lba) {
  std::uint32_t c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
  if (c > 1023) c = 1023, h = 254, s = 63;
  b[at] = static_cast<std::uint8_t>(h);
  b[at + 1] = static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0));
  b[at + 2] = static_cast<std::uint8_t>(c);
}

// One 16-byte partition table entry of the record at record_lba; start is the
// table's own value (relative for entries of an extended boot record), base
// what it counts from.
void put_partition(byte_buffer& disk, std::uint32_t record_lba, int slot, bool active, std::uint8_t type,
                   std::uint32_t base, std::uint32_t start, std::uint32_t count) {
  const std::size_t at = record_lba * sector_size + partition_table + slot * partition_entry_size;
  disk[at] = active ? 0x80 : 0x00;
  put_chs(disk, at + 1, base + start);
  disk[at + 4] = type;
  put_chs(disk, at + 5, base + start + count - 1);
  put_u32_le(start, &disk[at + 8]);
  put_u32_le(count, &disk[at + 12]);
}

// Disk 0: the system partition C: (NTFS, 0x07, active), a configuration
// partition (0x12) and an extended partition holding one logical NTFS drive D:.
byte_buffer partitioned_disk() {
  byte_buffer disk(disk_sectors * sector_size, 0);
  constexpr std::uint32_t extended = 3072;
  put_partition(disk, 0, 0, true, 0x07, 0, 63, 2048 - 63);
  put_partition(disk, 0, 1, false, 0x12, 0, 2048, 1024);
  put_partition(disk, 0, 2, false, 0x05, 0, extended, disk_sectors - extended);
  std::copy_n("DEMO", 4, disk.begin() + disk_signature);
  disk[boot_signature] = 0x55;
  disk[boot_signature + 1] = 0xAA;
  put_partition(disk, extended, 0, false, 0x07, extended, 63, disk_sectors - extended - 63);
  disk[extended * sector_size + boot_signature] = 0x55;
  disk[extended * sector_size + boot_signature + 1] = 0xAA;
  return disk;
}

// --- Texts --------------------------------------------------------------------

constexpr std::string_view machine_toml[] = {
    machine_marker,
    "# A Windows NT 4.0 machine with the recovery home directory C:\\DR.",
    "# Host paths in this file are relative to its folder.",
    "home = 'C:\\DR'",
    "system_directory = 'C:\\WINNT\\system32'",
    "code_page = 1252",
    "",
    "[drives]",
    "A = \"a\"",
    "C = \"c\"",
    "D = \"d\"",
    "",
    "[volumes]",
    "A = \"floppy.img\"",
    "",
    "[physical_drives]",
    "0 = \"disk0.img\"",
    "",
    "[dos_devices]",
    "A = '\\Device\\Floppy0'",
    "C = '\\Device\\Harddisk0\\Partition1'",
    "D = '\\Device\\Harddisk0\\Partition3'",
    "",
    "[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0']",
    "Driver = \"atapi\"",
    "",
    "[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1']",
    "Driver = \"aic78xx\"",
};

// Every section kind; every file it names exists in the demo or is written by
// the creation flow before the build list is read (bootfix.bin, cdrom.sys,
// _ZZDRSGN, partinfo.ppp). The SCSI section names atapi, which the machine
// uses, so it is taken from the drivers folder; aic78xx is added at DCEND.
constexpr std::string_view template_list[] = {
    "# Template list of the pelcor demo recovery image",
    "outputfile=KAVRY.ISO",
    "mode=create",
    "emulation_type=2",
    "sector_count=1",
    "boot_image=BOOTFLP.IMG",
    "section=CDSIGN",
    "file=cdtag.1,\\",
    "section=BOOTDR",
    "file=setupldr.bin,\\",
    "file=ntdetect.com,\\",
    "section=BOOTDR1",
    "file=disk102,\\BOOT1",
    "file=setupreg.hiv,\\BOOT1",
    "section=BOOTDR2",
    "file=disk103,\\BOOT2",
    "file=vga.sys,\\BOOT2",
    "section=BOOTDRW2K",
    "file=setupldr.bin,\\W2K",
    "file=ntdetect.com,\\W2K",
    "section=BOOTDISK",
    "file=bootfix.bin,\\",
    "file=txtsetup.sif,\\",
    "file=cdrom.sys,\\I386",
    "section=NTI386",
    "file=ntoskrnl.exe,\\I386",
    "file=hal.dll,\\I386",
    "file=setupdd.sys,\\I386",
    "file=disk.sys,\\I386",
    "section=DCSCSI",
    "file=atapi.sys,\\I386",
    "file=scsiport.sys,\\I386",
    "section=DCEND",
    "section=DRSPEC",
    "file=_ZZDRSGN,\\DR",
    "file=partinfo.ppp,\\DR",
    "file=drinfo.txt,\\DR",
};

// Both alternatives of each marker pair start switched off (every line behind
// a ";"); the creation flow switches one of each pair on.
constexpr std::string_view setup_information[] = {
    "[Version]",
    "signature = \"$Windows NT$\"",
    "; Setup information of the pelcor demo recovery image.",
    "",
    "[SetupData]",
    "ProductType = 0",
    "MajorVersion = 4",
    "MinorVersion = 0",
    ";CMDLINE_OBDR_START",
    ";OsLoadOptions = \"/fastdetect /recover:tape\"",
    ";CMDLINE_OBDR_END",
    ";CMDLINE_CDR_START",
    ";OsLoadOptions = \"/fastdetect /recover:cd\"",
    ";CMDLINE_CDR_END",
    ";OBDRSTART",
    ";SetupSourceDevice = \\Device\\Tape0",
    ";OBDREND",
    ";CDRSTART",
    ";SetupSourceDevice = \\Device\\CdRom0",
    ";CDREND",
    "",
    "[SourceDisksNames]",
    "1 = \"pelcor demo setup source\",cdtag.1,,\\I386",
    "",
    "[SourceDisksFiles]",
    "; DYNASTART = 1,,,,,,4_,4,1",
    "atapi.sys = 1,,,,,,4_,4,1",
    "disk.sys = 1,,,,,,4_,4,1",
    "scsiport.sys = 1,,,,,,4_,4,1",
    "vga.sys = 1,,,,,,4_,4,1",
    "; DYNAEND",
    "",
    "[FloppyFiles.0]",
    ";NEWFILES_FLPBOOTSTART",
    ";d1,bootfix.bin,bootfix.bin,tape",
    ";NEWFILES_FLPBOOTEND",
    ";NEWFILES_CDBOOTSTART",
    ";d1,cdrom.sys,cdrom.sys,cd",
    ";NEWFILES_CDBOOTEND",
    "",
    "[SCSI.Load]",
    "atapi = atapi.sys,4",
    "; DYNASCSILOAD",
    "",
    "[SCSI]",
    "atapi = \"IDE CD-ROM (ATAPI 1.2)/PCI IDE Controller\"",
    "; DYNASTRNG",
};

// Lines with Windows line ends, as the library's text files have them.
std::string crlf_text(std::span<const std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string stand_in(std::string_view name) {
  return "pelcor demo stand-in for " + std::string(name) + "\r\n";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Writes files under one folder and keeps the first failure.
struct demo_writer {
  fs::path dir;
  std::string& error;

  bool file(const fs::path& relative, std::string_view bytes) {
    if (!error.empty()) return false;
    const fs::path path = dir / relative;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create the folder " + path.parent_path().string() + ": " + ec.message());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail("cannot write " + path.string());
    return true;
  }

  bool file(const fs::path& relative, const byte_buffer& bytes) {
    return file(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Removes what an earlier run left in a folder under a name (any case).
  bool remove(const fs::path& folder, std::string_view name) {
    if (!error.empty()) return false;
    std::error_code ec;
    const fs::path path = dir / folder;
    if (!fs::is_directory(path, ec)) return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
      if (upper(entry.path().filename().string()) != upper(name)) continue;
      fs::remove(entry.path(), ec);
      if (ec) return fail("cannot remove " + entry.path().string() + ": " + ec.message());
    }
    return true;
  }

  bool fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }
};

}  // namespace

bool demo::can_write_into(const fs::path& dir, std::string& error) {
  if (dir.empty()) {
    error = "no folder given for the demo machine";
    return false;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) {
    error = dir.string() + " exists and is not a folder";
    return false;
  }
  if (fs::directory_iterator(dir, ec) == fs::directory_iterator()) {
    if (ec) {
      error = "cannot read the folder " + dir.string() + ": " + ec.message();
      return false;
    }
    return true;
  }
  std::ifstream in(demo::machine_file(dir), std::ios::binary);
  std::string first;
  std::getline(in, first);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first == machine_marker) return true;
  error = dir.string() + " is not empty and holds no pelcor demo machine; name a new or empty folder";
  return false;
}

bool write_demo_machine(const fs::path& dir, std::string& error) {
  error.clear();
  if (!demo::can_write_into(dir, error)) return false;

  demo_writer w{dir, error};
  const fs::path home = fs::path("c") / "DR";

  // What an earlier creation or adaptation left behind and would change the
  // next run: the request file, the build list, the signatures and the chosen
  // boot variants, the floppy's saved boot sector.
  for (const std::string_view name : {"CDBOOT.INI", "list.txt", "txtsetup.sif1", "qem.w2k", "bootfix.bin",
                                      "cdrom.sys", "_ZZDRSGN", "partinfo.ppp", "OBDRDTCT"})
    w.remove(home, name);
  w.remove(home / "bootdisk.w2k", "obdrsign");
  w.remove("a", "sector0.bin");

  w.file("machine.toml", crlf_text(machine_toml));
  w.file("disk0.img", partitioned_disk());

  // Drive A: the Windows NT setup boot floppy, as a folder and as a volume.
  const std::string disk101 = "pelcor demo setup disk 1\r\n";
  w.file(fs::path("a") / "disk101", disk101);
  w.file("floppy.img", fat12_floppy(setup_boot_sector, "DEMO SETUP", {{"DISK101", disk101}}));

  // Drive C: the system folder with the SCSI drivers the registry names.
  const fs::path drivers = fs::path("c") / "WINNT" / "system32" / "drivers";
  w.file(drivers / "atapi.sys", stand_in("atapi.sys (installed driver)"));
  w.file(drivers / "aic78xx.sys", stand_in("aic78xx.sys (installed driver)"));

  // Drive D: the Windows setup source.
  w.file(fs::path("d") / "cdtag.1", stand_in("cdtag.1 (setup source tag)"));
  for (const char* name : {"ntoskrnl.exe", "hal.dll", "setupdd.sys", "disk.sys", "atapi.sys", "scsiport.sys"})
    w.file(fs::path("d") / "I386" / name, stand_in(name));

  // The home directory.
  w.file(home / "ZVList.txt", crlf_text(template_list));
  w.file(home / "txtsetup.sif", crlf_text(setup_information));
  w.file(home / "tpbtfix.bin", stand_in("bootfix.bin, tape boot variant"));
  w.file(home / "tpcdrom.sys", stand_in("cdrom.sys, tape boot variant"));
  w.file(home / "cdbtfix.bin", stand_in("bootfix.bin, CD boot variant"));
  w.file(home / "cdcdrom.sys", stand_in("cdrom.sys, CD boot variant"));
  w.file(home / "drinfo.txt", "pelcor demo recovery information\r\n");
  w.file(home / "BOOTFLP.IMG",
         fat12_floppy(recovery_boot_sector, "DEMO DR",
                      {{"README.TXT", "pelcor demo recovery boot floppy\r\n"}}));
  for (const char* folder : {"bootdisk", "bootdisk.w2k"}) {
    w.file(home / folder / "setupldr.bin", stand_in("setupldr.bin"));
    w.file(home / folder / "ntdetect.com", stand_in("ntdetect.com"));
  }
  // The tape signature of the NT 4.0 layout, as the product installs it.
  w.file(home / "bootdisk" / "obdrsign", "obdrsign");
  w.file(home / "bootdisk.1" / "disk102", "pelcor demo setup disk 2\r\n");
  w.file(home / "bootdisk.1" / "setupreg.hiv", stand_in("setupreg.hiv"));
  w.file(home / "bootdisk.2" / "disk103", "pelcor demo setup disk 3\r\n");
  w.file(home / "bootdisk.2" / "vga.sys", stand_in("vga.sys"));

  return error.empty();
}
