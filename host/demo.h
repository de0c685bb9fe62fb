// The demo machine: a complete sample Windows NT machine in a host folder, with
// the product home directory that the creation flow builds a recovery image from.
#pragma once

#include <filesystem>
#include <string>

namespace demo {

// The setup source the demo builds from: drive D's I386 folder.
inline constexpr const char* setup_source = "D:\\I386";
// The image the demo's template list names.
inline constexpr const char* image_name = "KAVRY.ISO";
// The first line the demo's boot image prints on screen and on COM1.
inline constexpr const char* banner = "pelcor demo recovery image booted";
// The line the demo's setup floppy prints when its own boot sector runs.
inline constexpr const char* setup_banner = "pelcor demo setup floppy booted";

// Where things are in a demo folder.
inline std::filesystem::path machine_file(const std::filesystem::path& dir) { return dir / "machine.toml"; }
inline std::filesystem::path home_dir(const std::filesystem::path& dir) { return dir / "c" / "DR"; }

// True when dir may take the demo machine: it is missing, empty, or a demo
// folder written before. Otherwise error says why not.
bool can_write_into(const std::filesystem::path& dir, std::string& error);

}  // namespace demo

// Writes the demo machine into dir: machine.toml (home C:\DR; drives A, C and
// D as folders; the setup floppy as volume A; a partitioned disk as physical
// drive 0; DOS device names; two SCSI ports in the registry), the home
// directory with its template list, setup information file, boot variants,
// boot folders and boot image, the setup source D:\I386 and the drivers folder.
// dir must be missing, empty, or a demo folder written before (which is then
// written afresh; anything else in it stays). Answers false with a message in
// error when dir is unusable or a file cannot be written.
bool write_demo_machine(const std::filesystem::path& dir, std::string& error);
