// Setup floppy adaptation: the steps behind ChangeNtFlpyBootSector.
//
// The export (declared in pelcor.h) runs IsNTSetupDisk1, then
// CheckIfFloppyAlreadyModified, then FixFloppyBoot, and answers the first
// non-zero result. Each step answers 0 or a Win32 error code and logs its own
// failures. `drive` is an integer whose low byte is the floppy's drive letter.
#pragma once

#include <cstddef>
#include <span>

// Geometry of the only medium the adaptation accepts: a 1.44 MB floppy.
inline constexpr unsigned floppy_sector_size = 512;
inline constexpr unsigned floppy_sector_count = 2880;
// The floppy's own boot sector is kept in its last sector.
inline constexpr unsigned floppy_last_sector = floppy_sector_count - 1;
inline constexpr unsigned long floppy_last_sector_offset = 1474048;  // 2879 * 512

// The 512-byte boot program written over the floppy's sector 0.
std::span<const unsigned char, floppy_sector_size> floppy_boot_program();

// True when the five bytes "NTLDR" start anywhere in `bytes`: the setup boot
// sector holds them, our boot program does not.
bool holds_ntldr_marker(std::span<const unsigned char> bytes);

// 0 when "%c:\disk101" opens, else the Win32 error code of the open.
int IsNTSetupDisk1(int drive);

// 0 when the volume's sector 0 still holds the marker (not yet adapted), 2 when
// it does not, else the Win32 error code of the open or read.
int CheckIfFloppyAlreadyModified(int drive);

// Keeps sector 0 in the last sector and in "%c:\sector0.bin", writes the boot
// program to sector 0 and dismounts the volume. 0 or a Win32 error code; nothing
// is written unless the volume is a 1.44 MB floppy whose last sector is free.
int FixFloppyBoot(int drive);
