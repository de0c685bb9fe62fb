// SCSI adapter discovery and driver injection: the miniport drivers the
// running machine uses, found in the registry's SCSI port map, are added to
// the build list and given setup entries in txtsetup.sif.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

inline constexpr int MAX_SCSI_DRIVERS = 10;

struct scsi_driver_entry {
  std::int32_t handled = 0;  // 1: needs no dynamic entry (ATAPI, or named by the template list)
  std::string name;          // the driver's service name as the registry gives it, kept whole
};

// The process-wide SCSI driver table: entries 0 .. scsi_driver_count() - 1.
int scsi_driver_count();
const scsi_driver_entry& scsi_driver(int index);
// Empties the table (count 0, entries cleared).
void reset_scsi_drivers();

// Reads "HARDWARE\DEVICEMAP\Scsi\Scsi Port %d" value "Driver" for the ports
// 0, 1, ... until a port cannot be read or the table is full; the table then
// holds exactly those drivers.
void discover_scsi_drivers();

// Marks every driver whose name occurs in `path` as handled; true when at
// least one did.
bool mark_listed_drivers(const char* path);

// Writes a build list file line for every driver not handled, taken from
// `drivers_dir` (the system directory + "\drivers\"). False when a line could
// not be written.
bool add_unlisted_driver_files(const char* drivers_dir, win::FILE* build_list);
// The same lines, each handed to `put` (without its line end); false when
// `put` answered false for one of them.
bool add_unlisted_driver_files(const char* drivers_dir, const std::function<bool(const std::string&)>& put);

// Gives every driver not handled and not in the ignore table its entries in
// the setup information file. Returns 0.
int DynamicAddDriversInSif(const char* sif_path);

// Writes the file, load and description entries of one driver at the DYNA
// markers of the setup information file. False when the file was not
// rewritten (it is then unchanged).
bool add_driver_to_sif(const char* sif_path, const char* name);

// True when the name is in the ignore table (compared case-insensitively).
bool is_ignored_driver(const char* name);

// True when the setup information `sif` (the file's text) holds every entry
// add_driver_to_sif gives the driver `name` at the markers the text has: its
// file entry, its load line and its description (names compared
// case-insensitively). A text without markers takes no entries and needs none.
bool sif_holds_driver(std::string_view sif, std::string_view name);

// The drivers whose load lines ("name = name.sys,4") stand right before the
// DYNASCSILOAD marker of `sif`, where added drivers go, in the file's order.
std::vector<std::string> sif_loaded_drivers(std::string_view sif);
