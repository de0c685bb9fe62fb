// The machine on Windows is the machine itself: there is no description to
// read. A name's "host file" is its full path as the system resolves it; the
// listings kept within an export serve only to spell names as the disk does
// (spelling.cpp).
#include <string>

#include "platform/machine.h"
#include "platform/windows/real.h"
#include "platform/windows/spelling.h"

namespace win {

bool load_machine() { return true; }

bool load_machine_file(const std::string&) { return true; }

// The home is what Mirvex.dll answers on this machine, no description's.
bool check_machine_home() { return true; }

std::optional<std::string> host_path(const char* name) {
  if (name == nullptr || *name == '\0') {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::string full(MAX_PATH, '\0');
  char* leaf = nullptr;
  DWORD length = ::GetFullPathNameA(name, static_cast<DWORD>(full.size()), full.data(), &leaf);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = ::GetFullPathNameA(name, static_cast<DWORD>(full.size()), full.data(), &leaf);
  }
  if (length == 0 || length >= full.size()) return std::nullopt;
  full.resize(length);
  return full;
}

void keep_directory_listings(bool on) { real::keep_spelling_listings(on); }

void forget_directory_listings() { real::forget_spelling_listings(); }

}  // namespace win
