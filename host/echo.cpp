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
  std::string kept = held->kept();
  held.reset();
  return kept;
}
