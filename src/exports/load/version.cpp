// The library's version, the project's version as the build knows it.
#include "exports/load/version_note.h"

namespace {

constexpr char version[] = PELCOR_VERSION;

struct note_layout {
  std::uint32_t owner_size;
  std::uint32_t description_size;
  std::uint32_t type;
  char owner[version_note::padded(sizeof version_note::owner)];
  char description[version_note::padded(sizeof version)];
};

// The name ".note..." makes the section a note; "used" keeps it, as nothing
// refers to it.
[[gnu::used, gnu::section(".note.pelcor.version"), gnu::aligned(4)]] const note_layout note = {
    sizeof version_note::owner, sizeof version, version_note::type, "pelcor", PELCOR_VERSION};

}  // namespace
