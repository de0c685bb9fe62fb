// Reads the library's version note from the very object that was loaded.
#include "elf_note.h"

#include <link.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "exports/load/version_note.h"

namespace {

// Walks the notes one after another: a header, then the owner name and the description, each
// padded to the alignment. Returns the first description that matches type and owner.
std::optional<std::string> version_in_notes(const char* notes, std::size_t size, std::size_t alignment) {
  // Rounds up to the next multiple: with alignment 4, 5 becomes 8 and 8 stays 8.
  const auto aligned = [alignment](std::size_t n) { return (n + alignment - 1) / alignment * alignment; };
  std::size_t at = 0;
  // The subtraction cannot wrap, because at only takes values of next already checked against
  // size.
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t owner_at = at + sizeof header;
    const std::size_t description_at = owner_at + aligned(header.n_namesz);
    const std::size_t next = description_at + aligned(header.n_descsz);
    // A note reaching past the segment ends the search before its bytes are read; next <= at
    // catches a wrapped sum, which would stop the walk from advancing.
    if (next > size || next <= at) return std::nullopt;
    // The final zero byte is required because the string is built from a bare pointer and must end
    // inside the description.
    if (header.n_type == version_note::type && header.n_namesz == sizeof version_note::owner &&
        std::memcmp(notes + owner_at, version_note::owner, sizeof version_note::owner) == 0 &&
        header.n_descsz > 0 && notes[description_at + header.n_descsz - 1] == '\0')
      return std::string(notes + description_at);
    at = next;
  }
  return std::nullopt;
}

// Carries the address into the callback and the result back out.
struct search {
  ElfW(Addr) inside = 0;
  loaded_object found;
};

// Called once for each loaded object; 0 moves on to the next, 1 ends the iteration.
int find_in(dl_phdr_info* info, std::size_t, void* data) {
  search& s = *static_cast<search*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    // Comparing with start first keeps the unsigned difference from wrapping.
    if (segment.p_type == PT_LOAD && s.inside >= start && s.inside - start < segment.p_memsz) holds = true;
  }
  if (!holds) return 0;
  std::error_code ec;  // the file itself, not the link it was opened by
  s.found.path = std::filesystem::canonical(info->dlpi_name, ec).string();
  // When the path cannot be resolved, the loader's own name for the object is kept.
  if (ec) s.found.path = info->dlpi_name;
  for (int i = 0; i < info->dlpi_phnum && !s.found.version; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // Notes in a segment aligned to eight are padded to eight, all others to four.
    if (segment.p_type == PT_NOTE)
      s.found.version = version_in_notes(reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr),
                                         segment.p_memsz, segment.p_align == 8 ? 8 : 4);
  }
  return 1;
}

}  // namespace

// If no object holds the address, the path is empty and there is no version.
loaded_object find_loaded_object(const void* inside) {
  search s;
  s.inside = reinterpret_cast<ElfW(Addr)>(inside);
  ::dl_iterate_phdr(find_in, &s);
  return s.found;
}
