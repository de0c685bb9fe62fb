#include "failure.h"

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
    if (line.empty()) continue;
    if (opens_a_step(line)) step = lines.size();
    lines.push_back(line);
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(step));
  if (lines.size() > at_most) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(at_most));
  return lines;
}

std::string log_place() {
  char block[261] = {};
  char home[261] = {};
  win::PrepareHomeQuery(block);
  win::GetHomeDirectory(block, home, sizeof home);
  // On the host itself the home is a host folder, told as such.
  if (home[0] == '/') return std::string(home) + "/PELCOR.log";
  const std::string log = std::string(home) + (home[0] != '\0' ? "\\" : "") + "PELCOR.log";
  const std::optional<std::string> host = win::host_path(log.c_str());
  if (!host || *host == log) return log;
  return log + " (" + *host + ")";
}
