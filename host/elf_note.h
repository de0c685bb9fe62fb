// The version note of a loaded ELF object, found by an address inside it.
#pragma once

#include <optional>
#include <string>

// The object the dynamic loader lists as holding `inside`: its path, and the
// version its note carries (nothing when it carries none).
struct loaded_object {
  std::string path;
  std::optional<std::string> version;
};
loaded_object find_loaded_object(const void* inside);
