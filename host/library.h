// The library the program loads, and the few services of the system around
// it: one unit per system, library_linux.cpp (dlopen, the ELF version note)
// and library_windows.cpp (LoadLibrary, the version resource).
#pragma once

#include <optional>
#include <string>
#include <type_traits>

// The six exports, looked up by name in the loaded library.
struct library {
  void* handle = nullptr;
  int (*IsOBDRDrivePresent)() = nullptr;
  int (*CreateIsoImage)(const char*) = nullptr;
  int (*UpdateIsoImage)(const char*) = nullptr;
  int (*SetAutoUpdateIso)(int) = nullptr;
  int (*ChangeNtFlpyBootSector)(int) = nullptr;
  int (*GetZUZIVersion)(int) = nullptr;
};

// Finds the six exports in the loaded library with `lookup` (the system's
// symbol lookup: a name in, an address or null out). False, with the first
// missing export named in `error`, when any is missing.
template <typename Lookup>
bool find_exports(library& lib, Lookup lookup, std::string& error) {
  const auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
    if (!slot && error.empty()) error = std::string("the library has no export ") + name;
  };
  error.clear();
  find(lib.IsOBDRDrivePresent, "IsOBDRDrivePresent");
  find(lib.CreateIsoImage, "CreateIsoImage");
  find(lib.UpdateIsoImage, "UpdateIsoImage");
  find(lib.SetAutoUpdateIso, "SetAutoUpdateIso");
  find(lib.ChangeNtFlpyBootSector, "ChangeNtFlpyBootSector");
  find(lib.GetZUZIVersion, "GetZUZIVersion");
  return error.empty();
}

// The library's file name on this system.
extern const char* const library_file;

// True where the library runs on a machine description (PELCOR_MACHINE), as
// on Linux; on Windows the machine is the real one.
extern const bool runs_on_descriptions;

// Loads the library: PELCOR_LIBRARY alone when set, else the one beside the
// program, else the system's search. Its entry point runs now, so the machine
// and the current folder must already be what the library is to see. Nothing,
// with the reason in `error`, when it cannot be loaded or lacks an export.
std::optional<library> open_library(std::string& error);

// Unloads the library; its unload work runs now.
void close_library(const library& lib);

// The version the loaded library carries, and in `path` the file it was
// loaded from. Nothing when it does not say its version.
std::optional<std::string> loaded_library_version(const library& lib, std::string& path);

// The library's echo of its messages on standard output, dropped while an
// object of this lives (or, `onto_stderr`, sent to standard error, so that
// standard output keeps one document of the program's own). The descriptor
// is swapped, not the stream, so the echo goes nowhere else however the
// library writes and buffers it; what is still buffered when the silence
// ends is flushed there too. Standard error stays.
class silenced_stdout {
 public:
  explicit silenced_stdout(bool onto_stderr = false);
  ~silenced_stdout();
  silenced_stdout(const silenced_stdout&) = delete;
  silenced_stdout& operator=(const silenced_stdout&) = delete;

 private:
  int saved_ = -1;
};

// The machine description the library is to read at load (PELCOR_MACHINE),
// or none: the host itself.
void use_machine(const std::string& description);
void forget_machine();

// Makes `folder` the current folder; false with the system's reason in `error`.
bool enter_folder(const std::string& folder, std::string& error);

// Makes a new scratch folder under the temporary folder and enters it; false
// with the system's reason in `error`.
bool enter_scratch_folder(std::string& folder, std::string& error);
