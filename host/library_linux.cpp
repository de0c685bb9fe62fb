// The library on Linux: libpelcor.so, loaded with dlopen; its version is the
// ELF note of the loaded object.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "elf_note.h"
#include "library.h"

namespace fs = std::filesystem;

const char* const library_file = "libpelcor.so";
const bool runs_on_descriptions = true;

namespace {

// PELCOR_LIBRARY alone when set; else beside the program (the build tree),
// then the library folder of an installation.
std::vector<fs::path> library_candidates() {
  if (const char* chosen = std::getenv("PELCOR_LIBRARY"); chosen && *chosen) return {fs::absolute(chosen)};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = program.parent_path();
  return {folder / "libpelcor.so", (folder / PELCOR_INSTALLED_LIBDIR / "libpelcor.so").lexically_normal()};
}

}  // namespace

std::optional<library> open_library(std::string& error) {
  library lib;
  std::string tried;
  const bool chosen = std::getenv("PELCOR_LIBRARY") && *std::getenv("PELCOR_LIBRARY");
  for (const fs::path& candidate : library_candidates()) {
    std::error_code ec;
    if (!chosen && !fs::exists(candidate, ec)) continue;
    lib.handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle) break;
    tried += "\n  " + candidate.string() + ": " + ::dlerror();
  }
  // Nothing beside the program: the system's library search path.
  if (!lib.handle && !chosen) {
    lib.handle = ::dlopen("libpelcor.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) tried += std::string("\n  ") + ::dlerror();
  }
  if (!lib.handle) {
    error = "cannot load libpelcor.so (set PELCOR_LIBRARY to its path):" + tried;
    return std::nullopt;
  }
  const auto lookup = [&lib](const char* name) { return ::dlsym(lib.handle, name); };
  if (!find_exports(lib, lookup, error)) return std::nullopt;
  return lib;
}

void close_library(const library& lib) { ::dlclose(lib.handle); }

std::optional<std::string> loaded_library_version(const library& lib, std::string& path) {
  const loaded_object object = find_loaded_object(reinterpret_cast<const void*>(lib.GetZUZIVersion));
  path = object.path;
  return object.version;
}

silenced_stdout::silenced_stdout(bool onto_stderr) {
  std::fflush(stdout);
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (onto_stderr) {
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return;
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
  if (null >= 0) ::close(null);
}

silenced_stdout::~silenced_stdout() {
  std::fflush(stdout);
  if (saved_ < 0) return;
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

void use_machine(const std::string& description) { ::setenv("PELCOR_MACHINE", description.c_str(), 1); }

void forget_machine() { ::unsetenv("PELCOR_MACHINE"); }

bool enter_folder(const std::string& folder, std::string& error) {
  if (::chdir(folder.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool enter_scratch_folder(std::string& folder, std::string& error) {
  std::error_code ec;
  folder = (fs::temp_directory_path(ec) / "pelcor-version-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}
