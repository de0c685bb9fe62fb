// SCSI driver discovery, build list lines and setup entries.
#include "prepare/scsi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/frame.h"
#include "iso/model.h"
#include "prepare/sif.h"

namespace {

std::array<scsi_driver_entry, MAX_SCSI_DRIVERS> scsi_drivers;
int scsi_drivers_filled = 0;

// Drivers that get no dynamic setup entry; they are still added to the image.
constexpr std::array<const char*, 14> ignore_table = {
    "CPQKGPSA", "cpqcissm", "hhba5000", "hhba5100", "AFCW2K",   "JNI116X",  "SYMMPI",
    "ql2100",   "ql2200",   "ql2300",   "lp6nds35", "elxsli2",  "LPXNDS",   "cpq32fs"};

constexpr win::DWORD DRIVER_VALUE_SIZE = 40;

}  // namespace

int scsi_driver_count() { return scsi_drivers_filled; }

const scsi_driver_entry& scsi_driver(int index) { return scsi_drivers.at(static_cast<std::size_t>(index)); }

void reset_scsi_drivers() {
  for (auto& entry : scsi_drivers) entry = scsi_driver_entry{};
  scsi_drivers_filled = 0;
}

void discover_scsi_drivers() {
  int filled = 0;
  for (int port = 0; filled < MAX_SCSI_DRIVERS; ++port) {
    char subkey[64];
    std::snprintf(subkey, sizeof subkey, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port %d", port);
    win::HKEY key = nullptr;
    // Discovery only reads; asking for more would hide the ports from a
    // caller without administrative rights.
    if (win::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
      break;
    win::BYTE value[DRIVER_VALUE_SIZE] = {};
    win::DWORD type = 0;
    win::DWORD size = DRIVER_VALUE_SIZE;
    const win::LONG result = win::RegQueryValueExA(key, "Driver", nullptr, &type, value, &size);
    win::RegCloseKey(key);
    if (result != win::ERROR_SUCCESS || type != win::REG_SZ) break;

    const char* text = reinterpret_cast<const char*>(value);
    scsi_driver_entry& entry = scsi_drivers[static_cast<std::size_t>(filled)];
    // The value may come without its terminator; it never reaches past the buffer.
    const std::size_t limit = size < DRIVER_VALUE_SIZE ? size : DRIVER_VALUE_SIZE;
    const void* terminator = std::memchr(text, 0, limit);
    entry.name.assign(text, terminator ? static_cast<const char*>(terminator) - text : limit);
    // An empty name is no driver: as a substring it would match every file
    // line, and its setup entries would have no file name.
    if (entry.name.empty()) {
      dr_log("discover_scsi_drivers: Scsi Port %d names no driver, skipped.", port);
      continue;
    }
    dr_log("Driver entry %d is %s", filled, entry.name.c_str());
    entry.handled = entry.name.find("atapi") != std::string::npos ? 1 : 0;
    ++filled;
  }
  scsi_drivers_filled = filled;
}

bool mark_listed_drivers(const char* path) {
  bool matched = false;
  const std::string_view text(path);
  for (int i = 0; i < scsi_drivers_filled; ++i) {
    scsi_driver_entry& entry = scsi_drivers[static_cast<std::size_t>(i)];
    if (text.find(entry.name) != std::string_view::npos) {
      entry.handled = 1;
      matched = true;
    }
  }
  return matched;
}

bool add_unlisted_driver_files(const char* drivers_dir, const std::function<bool(const std::string&)>& put) {
  bool written = true;
  win::DWORD error = 0;
  for (int i = 0; i < scsi_drivers_filled; ++i) {
    const scsi_driver_entry& entry = scsi_drivers[static_cast<std::size_t>(i)];
    if (entry.handled != 0) continue;
    if (!put("file=" + std::string(drivers_dir) + entry.name + ".sys,\\I386") && written) {
      written = false;
      error = win::GetLastError();
    }
    dr_log("Non Standard SCSI driver %s is included in the image", entry.name.c_str());
  }
  // The log's own calls reset the last error; the caller reports the write's.
  if (!written) win::SetLastError(error);
  return written;
}

bool add_unlisted_driver_files(const char* drivers_dir, win::FILE* build_list) {
  return add_unlisted_driver_files(drivers_dir, [build_list](const std::string& line) {
    return win::fputs((line + "\n").c_str(), build_list) >= 0;
  });
}

bool is_ignored_driver(const char* name) {
  for (const char* ignored : ignore_table)
    if (equal_ignoring_case(name, ignored)) return true;
  return false;
}

int DynamicAddDriversInSif(const char* sif_path) {
  for (int i = 0; i < scsi_drivers_filled; ++i) {
    const scsi_driver_entry& entry = scsi_drivers[static_cast<std::size_t>(i)];
    if (entry.handled != 0) continue;
    if (is_ignored_driver(entry.name.c_str())) {
      dr_log("DynamicAddDriversInSif : Ignoring driver [%s]", entry.name.c_str());
      continue;
    }
    if (add_driver_to_sif(sif_path, entry.name.c_str()))
      dr_log("Non Standard SCSI driver %s in SIF entry created", entry.name.c_str());
    else
      dr_log("DynamicAddDriversInSif : add_driver_to_sif() failed for driver [%s]", entry.name.c_str());
  }
  return 0;
}

namespace {

// The file entry of a DYNASTART block: the name, ".sys" and the marker line
// from its first "=" on. It always ends in a line end, so it never runs into
// the line written after it.
std::string file_entry_line(std::string_view name, const std::string& marker_line) {
  std::string entry = std::string(name) + ".sys";
  if (const std::size_t equals = marker_line.find('='); equals != std::string::npos)
    entry += marker_line.substr(equals);
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

// Copies the lines after a DYNASTART marker until the new entry is placed:
// in name order among the entries, or right after DYNAEND when every name
// there sorts lower. Route tables and symc810 lines carry lines after them
// that are not entries and are copied untested.
void place_file_entry(text_rewrite& file, std::string_view name, const std::string& entry) {
  std::string line;
  while (file.read_line(line)) {
    if (line.find("DYNAEND") != std::string::npos) {
      file.write(line);
      // A last line without its line end would swallow the entry.
      if (line.back() != '\n') file.write("\n");
      file.write(entry);
      return;
    }
    if (line.find("routetab") != std::string::npos) {
      file.write(line);
      for (int n = 0; n < 4 && file.read_line(line); ++n) file.write(line);
      continue;
    }
    if (line.find("symc810") != std::string::npos) {
      file.write(line);
      if (file.read_line(line)) file.write(line);
      continue;
    }
    if (const std::size_t dot = line.find('.'); dot != std::string::npos) {
      const std::string_view before(line.data(), dot);
      if (before.compare(name) >= 0) {
        file.write(entry);
        file.write(line);
        return;
      }
    }
    file.write(line);
  }
}

}  // namespace

bool add_driver_to_sif(const char* sif_path, const char* name) {
  const std::string_view driver(name);
  return rewrite_text_file("add_driver_to_sif", sif_path, [driver](text_rewrite& file) {
           std::string line;
           while (file.read_line(line)) {
             if (line.find("DYNASTART") != std::string::npos) {
               file.write(line);
               place_file_entry(file, driver, file_entry_line(driver, line));
             } else if (line.find("DYNASCSILOAD") != std::string::npos) {
               file.write(std::string(driver) + " = " + std::string(driver) + ".sys,4\n");
               file.write(line);
             } else if (line.find("DYNASTRNG") != std::string::npos) {
               file.write(std::string(driver) + " = \"" + std::string(driver) +
                          ".sys  is loaded in the system ...\"\n");
               file.write(line);
             } else {
               file.write(line);
             }
           }
         }) == 1;
}

namespace {

// The lines of a text without their line ends.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool any_line(const std::vector<std::string_view>& lines, std::string_view marker) {
  return std::any_of(lines.begin(), lines.end(),
                     [marker](std::string_view line) { return line.find(marker) != std::string_view::npos; });
}

// The driver a load line "name = name.sys,4" names; empty for another line.
std::string_view loaded_driver(std::string_view line) {
  const std::size_t equals = line.find(" = ");
  if (equals == std::string_view::npos || equals == 0) return {};
  const std::string_view name = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 3);
  if (value.size() != name.size() + 6 || !equal_ignoring_case(value.substr(0, name.size()), name) ||
      !equal_ignoring_case(value.substr(name.size()), ".sys,4"))
    return {};
  return name;
}

}  // namespace

bool sif_holds_driver(std::string_view sif, std::string_view name) {
  const std::vector<std::string_view> lines = text_lines(sif);
  const std::string driver(name);
  const std::string file = driver + ".sys";
  const auto has = [&](const std::function<bool(std::string_view)>& wanted) {
    return std::any_of(lines.begin(), lines.end(), wanted);
  };
  if (any_line(lines, "DYNASTART") && !has([&](std::string_view line) {
        return line.size() > file.size() && equal_ignoring_case(line.substr(0, file.size()), file) &&
               (line[file.size()] == '=' || line[file.size()] == ' ');
      }))
    return false;
  if (any_line(lines, "DYNASCSILOAD") && !has([&](std::string_view line) {
        return equal_ignoring_case(line, driver + " = " + file + ",4");
      }))
    return false;
  if (any_line(lines, "DYNASTRNG") && !has([&](std::string_view line) {
        return equal_ignoring_case(line, driver + " = \"" + file + "  is loaded in the system ...\"");
      }))
    return false;
  return true;
}

std::vector<std::string> sif_loaded_drivers(std::string_view sif) {
  const std::vector<std::string_view> lines = text_lines(sif);
  std::vector<std::string> drivers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("DYNASCSILOAD") == std::string_view::npos) continue;
    std::size_t first = i;
    while (first > 0 && !loaded_driver(lines[first - 1]).empty()) --first;
    for (std::size_t k = first; k < i; ++k) {
      const std::string name(loaded_driver(lines[k]));
      if (std::none_of(drivers.begin(), drivers.end(), [&](const std::string& d) { return equal_ignoring_case(d, name); }))
        drivers.push_back(name);
    }
  }
  return drivers;
}
