// A real boot: the BIOS of an emulated PC starts the image's boot image in
// 1.44 MB diskette emulation, and its boot sector reports on the serial port.
#include "iso/model.h"
#include "iso_fixture.h"

namespace iso_test {
namespace {

using pelcor_test::have_tool;
using pelcor_test::quote;
using pelcor_test::read_file;

// The demo's recovery boot sector, assembled by the build, writes this on the
// serial port.
constexpr const char* greeting = "pelcor demo recovery image booted";

TEST_F(IsoTest, BootsFromTheCdInDisketteEmulation) {
  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 missing";
  std::string floppy = read_file(DEMOBOOT_BIN);
  ASSERT_EQ(floppy.size(), 512u);
  floppy.resize(1474560, '\0');
  put("c/DR/BOOT.IMG", floppy);
  put("c/DR/NTLDR", pattern(214416, 2));
  put("c/DR/ACPI.SYS", pattern(100000, 3));

  ASSERT_TRUE(build("# image of the recovery files\n"
                    "outputfile=KAVRY.ISO\n"
                    "mode=create\n"
                    "emulation_type=2\n"
                    "sector_count=4\n"
                    "boot_image=C:\\DR\\boot.img\n"
                    "file=C:\\DR\\NTLDR,\\\n"
                    "file=C:\\DR\\acpi.sys,\\I386\\SYSTEM32\n"));
  judge("KAVRY.ISO", {{"/BOOT.IMG", floppy},
                      {"/NTLDR", pattern(214416, 2)},
                      {"/I386/SYSTEM32/ACPI.SYS", pattern(100000, 3)}});

  const std::string serial = pelcor_test::boot_serial("-cdrom " + quote(image_path().string()) + " -boot d",
                                                     greeting, root / "boot");
  EXPECT_NE(serial.find(greeting), std::string::npos) << serial;
}

}  // namespace
}  // namespace iso_test
