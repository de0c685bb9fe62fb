#include "echo.h"

#include <optional>

#include "library.h"

namespace {

std::optional<silenced_stdout> held;

}  // namespace

void hold_library_echo(bool onto_stderr) {
  if (!held) held.emplace(onto_stderr);
}

std::string release_library_echo() {
  if (!held) return std::string();
  // A failure tells the end of the echo, the step that failed: its last
  // 256 KiB hold that many times over.
  std::string kept = held->kept(256 * 1024);
  held.reset();
  return kept;
}
