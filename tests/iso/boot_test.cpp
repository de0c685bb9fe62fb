// A real boot: the BIOS of an emulated PC starts the image's boot image in
// 1.44 MB diskette emulation, and its boot sector reports on the serial port.
#include "iso/model.h"
#include "iso_fixture.h"

namespace iso_test {
namespace {

using pelcor_test::have_tool;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

constexpr const char* greeting = "PELCOR FLOPPY BOOT OK";

// Programs COM1 (115200 8N1) and writes the greeting, then halts.
constexpr const char* boot_sector_source = R"(
bits 16
org 0x7c00
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7c00
    sti
    mov dx, 0x3f9
    xor al, al
    out dx, al          ; no interrupts
    mov dx, 0x3fb
    mov al, 0x80
    out dx, al          ; divisor latch
    mov dx, 0x3f8
    mov al, 1
    out dx, al
    mov dx, 0x3f9
    xor al, al
    out dx, al
    mov dx, 0x3fb
    mov al, 3
    out dx, al          ; 8 bits, no parity, 1 stop bit
    mov si, message
next:
    lodsb
    test al, al
    jz done
    mov ah, al
wait_ready:
    mov dx, 0x3fd
    in al, dx
    test al, 0x20
    jz wait_ready
    mov al, ah
    mov dx, 0x3f8
    out dx, al
    jmp next
done:
    cli
    hlt
    jmp done
message db "PELCOR FLOPPY BOOT OK", 13, 10, 0
times 510 - ($ - $$) db 0
dw 0xaa55
)";

TEST_F(IsoTest, BootsFromTheCdInDisketteEmulation) {
  if (!have_tool("nasm") || !have_tool("qemu-system-i386")) GTEST_SKIP() << "nasm or qemu-system-i386 missing";
  write_file(root / "boot.asm", boot_sector_source);
  const auto assembled = run("nasm -f bin -o " + quote((root / "sector.bin").string()) + " " +
                             quote((root / "boot.asm").string()));
  ASSERT_EQ(assembled.status, 0) << assembled.output;
  std::string floppy = read_file(root / "sector.bin");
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
