// Builds images from build lists on a temporary machine, and asks independent
// readers (isoinfo, xorriso, bsdtar, pycdlib) what they find in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iso/builder.h"
#include "support/fixture.h"
#include "support/judges.h"

namespace iso_test {

namespace fs = std::filesystem;

// 2000-01-01 00:00:00 UTC: recorded as 100, 1, 1, 0, 0, 0, 0.
inline constexpr const char* fixed_epoch = "946684800";

// The build list of the worked layout: the boot image C:\DR\BOOT.IMG (1474560
// bytes), C:\DR\NTLDR (214416 bytes) in the root and C:\DR\ACPI.SYS (100000
// bytes) in \I386.
inline constexpr const char* worked_list =
    "# image of the recovery files\n"
    "outputfile=KAVRY.ISO\n"
    "mode=create\n"
    "emulation_type=2\n"
    "sector_count=4\n"
    "boot_image=C:\\DR\\boot.img\n"
    "file=C:\\DR\\NTLDR,\\\n"
    "file=C:\\DR\\acpi.sys,\\I386\n";

// A file the image must hold: its path in the image ("/I386/ACPI.SYS") and bytes.
using expected_file = pelcor_test::image_file;

// Bytes of a given length whose content depends on a seed, so that a file
// extracted from the wrong extent does not compare equal.
std::string pattern(std::size_t length, unsigned seed);

// A 1.44 MB floppy a firmware would boot: a FAT12 boot sector with the
// medium's parameter block, ending 55 AA, then pattern(seed) bytes.
std::string boot_floppy(unsigned seed);

class IsoTest : public pelcor_test::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the build list (lines joined with CR LF) as C:\DR\list.txt and reads it.
  cfg_outcome read_list(const std::string& lines);
  // The layout and every writer into C:\DR\<name>; true when all succeeded.
  bool lay_out();
  bool write_image(const std::string& name = "KAVRY.ISO");
  bool build(const std::string& lines, const std::string& name = "KAVRY.ISO");

  fs::path image_path(const std::string& name = "KAVRY.ISO") const { return home() / name; }
  std::string image(const std::string& name = "KAVRY.ISO") const;

  // Every reader must read the image, list every file and extract each with
  // its exact bytes.
  void judge(const std::string& name, const std::vector<expected_file>& files);
};

// Bytes [offset, offset + length) of a string as unsigned values, for comparisons.
std::vector<std::uint8_t> bytes_at(const std::string& data, std::size_t offset, std::size_t length);

}  // namespace iso_test
