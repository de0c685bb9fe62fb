// The machine the library runs on: read once from the TOML description named by
// PELCOR_MACHINE (see docs/machine.md), else the host itself.
#pragma once

#include <optional>
#include <string>

namespace win {

// Reads the description named by PELCOR_MACHINE, replacing the machine in use.
// On a fault it prints a message naming the file, the line and the fault on
// standard error and leaves an empty machine (no home, no drives, no devices,
// no keys); the answer is then false. Without PELCOR_MACHINE the machine is the
// host: home is the current directory, nothing else is listed.
bool load_machine();

// Same as load_machine, from a given file.
bool load_machine_file(const std::string& path);

// Whether the home the loaded description names is a folder of its machine.
// False, with the description, the home's line and what is the matter on
// standard error, when it is on no drive, missing, a file or a device. The
// library runs on whatever home it is given, by its own rules for a missing
// one; a program checks it before anything runs. True for the host, and for
// a description without a home.
bool check_machine_home();

// The host file a Windows name resolves to, or nothing (with the last error
// set) when it cannot be resolved. For tests and diagnostics.
std::optional<std::string> host_path(const char* name);

// While on, name resolution keeps each host directory's listing once it has
// read it, so that the components of a path are matched without reading their
// folders again; the layer's own creations, deletions and renames keep the
// listings true, changes made by others are not seen. Off (the state at load)
// every lookup reads the host afresh. Each switch forgets every listing.
void keep_directory_listings(bool on);

// Forgets every listing kept so far, and keeps on keeping those read from
// now: for a run done with the folders it has read, whose listings would only
// take memory from what follows.
void forget_directory_listings();

}  // namespace win
