// The library the program loads, and the few services of the system around
// it: one unit per system, library_linux.cpp (dlopen, the ELF version note)
// and library_windows.cpp (LoadLibrary, the version resource).
#pragma once

#include <cstddef>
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

// Where the system tells a library's version from its file (Windows' version
// resource), the version of the library the program would load, and in
// `path` that file, without loading it: no entry point runs, and a library
// whose own imports are missing (Mirvex.dll) still tells it. Nothing, with
// the reason in `error`, when there is no such file or it says no version.
// Where the version is known only from the loaded object (Linux's ELF note),
// `tells_version_unloaded` is false and this answers nothing.
extern const bool tells_version_unloaded;
std::optional<std::string> unloaded_library_version(std::string& path, std::string& error);

// The version the loaded library carries, and in `path` the file it was
// loaded from. Nothing when it does not say its version.
std::optional<std::string> loaded_library_version(const library& lib, std::string& path);

// The library's echo of its messages on standard output, held back while an
// object of this lives (or, `onto_stderr`, sent to standard error, so that
// standard output keeps one document of the program's own): the descriptor
// is swapped for a scratch file, not the stream, so the echo goes there
// however the library writes and buffers it. What it held is `kept()`, for a
// failure to show why (nothing when sent to standard error); without a
// scratch file the echo goes nowhere. Standard error stays.
class silenced_stdout {
 public:
  explicit silenced_stdout(bool onto_stderr = false);
  ~silenced_stdout();
  silenced_stdout(const silenced_stdout&) = delete;
  silenced_stdout& operator=(const silenced_stdout&) = delete;

  // The bytes written to standard output since the silence began, or their
  // last `at_most` bytes from the start of a line: a build of many files
  // echoes megabytes, and a failure shows only the end of them.
  std::string kept(std::size_t at_most = static_cast<std::size_t>(-1)) const;

 private:
  int saved_ = -1;
  int scratch_ = -1;
};

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) from now on set the
// process's stop switch (see platform/stop.h), which the library's layer, in
// this process, checks before each transfer of file data: the export under
// way fails, removing what it made, and returns. A second Ctrl-C ends the
// program at once, as the system would.
void watch_for_stop();

// The signal that set the stop switch (SIGINT's 2, SIGTERM's 15), or 0.
int stop_signal();

// Sets the program's teller of the lines a build leaves out, which the
// library's creation flow, in this process, calls with each such line and its
// reason (see platform/program.h); null tells the library nothing.
void set_left_out_teller(void (*teller)(const char* line, const char* why));

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

// Calls `tick(context)` every `interval_ms` milliseconds on a thread of its
// own, from the object's making to its end, which waits for the last call.
class ticker {
 public:
  ticker(void (*tick)(void* context), void* context, unsigned interval_ms);
  ~ticker();
  ticker(const ticker&) = delete;
  ticker& operator=(const ticker&) = delete;

 public:
  struct state;

 private:
  state* state_;
};

// True when the product's home directory component (Mirvex.dll on Windows)
// can be loaded, as the library and status and refresh need it; else false
// with the reason in `error`. On Linux the machine description answers it.
bool home_component_present(std::string& error);

// The machine description the library is to read at load (PELCOR_MACHINE),
// or none: the host itself.
void use_machine(const std::string& description);
void forget_machine();

// Makes `folder` the current folder; false with the system's reason in `error`.
bool enter_folder(const std::string& folder, std::string& error);

// Makes a new scratch folder under the temporary folder and enters it; false
// with the system's reason in `error`.
bool enter_scratch_folder(std::string& folder, std::string& error);
