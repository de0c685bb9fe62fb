#include "failure.h"

#include <cstdio>
#include <string_view>

#include "platform/machine.h"
#include "platform/win32.h"

namespace {

// The progress lines that open a step of the library's flows: the flows'
// own beginnings ("Enter ", "Start ", "Do "), and the steps of a build or an
// update that each file or record goes through.
constexpr std::string_view step_openings[] = {
    "Enter ",   "Start ",         "Do ",           "Replacing ", "Updating the kavry.iso file with ",
    "Adding file at ", "Prepare to write file", "Writing ",     "Creating iso image file",
};

// The entry point's message opens every run and is the reason of none.
constexpr std::string_view loaded = "DRcreate Image is executed.";

bool opens_a_step(std::string_view line) {
  for (const std::string_view opening : step_openings)
    if (line.substr(0, opening.size()) == opening) return true;
  return false;
}

}  // namespace

std::vector<std::string> failed_step(const std::string& echoed, std::size_t at_most) {
  std::vector<std::string> lines;
  std::size_t step = 0;
  for (std::size_t at = 0; at < echoed.size();) {
    std::size_t end = echoed.find('\n', at);
    if (end == std::string::npos) end = echoed.size();
    std::string line = echoed.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == '\r') line.erase(0, 1);
    if (line.empty() || line == loaded) continue;
    if (opens_a_step(line)) step = lines.size();
    lines.push_back(line);
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(step));
  if (lines.size() > at_most) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(at_most));
  return lines;
}

std::string home_directory() {
  char block[261] = {};
  char home[261] = {};
  win::PrepareHomeQuery(block);
  win::GetHomeDirectory(block, home, sizeof home);
  return home;
}

namespace {

// A file of the home by its name on the machine and, where that differs, its host path.
std::string home_place(const std::string& home, const char* name) {
  // On the host itself the home is a host folder, told as such.
  if (!home.empty() && home[0] == '/') return name ? home + "/" + name : home;
  const std::string place = name ? home + "\\" + name : home;
  const std::optional<std::string> host = win::host_path(place.c_str());
  if (!host || *host == place) return place;
  return place + " (" + *host + ")";
}

}  // namespace

std::string log_place() {
  const std::string home = home_directory();
  if (home.empty()) return "PELCOR.log";
  return home_place(home, "PELCOR.log");
}

std::optional<std::string> not_a_home() {
  const std::string home = home_directory();
  if (home.empty()) return std::nullopt;
  win::stat_t there{};
  if (win::_stat((home + "\\ZVList.txt").c_str(), &there) == 0) return std::nullopt;
  return "not a pelcor home: no ZVList.txt in " + home_place(home, nullptr) +
         " (pelcor demo DIR writes a sample machine with its home)";
}

void tell_failure(const char* command, const std::vector<std::string>& reason, bool log) {
  std::fflush(stdout);
  if (reason.size() == 1) {
    std::fprintf(stderr, "pelcor: %s failed: %s\n", command, reason[0].c_str());
  } else if (!reason.empty()) {
    std::fprintf(stderr, "pelcor: %s failed:\n", command);
    for (const std::string& line : reason) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  if (log) std::fprintf(stderr, "pelcor: the whole log is %s\n", log_place().c_str());
  std::fflush(stderr);
}
