// The library on Windows: pelcor.dll, loaded with LoadLibrary; its version is
// the VERSIONINFO resource of the loaded module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library.h"

const char* const library_file = "pelcor.dll";
const bool runs_on_descriptions = false;

namespace {

// The error text the system gives for a code.
std::string system_message(DWORD code) {
  char text[512] = {};
  // No arguments are passed, so inserts such as %1 must be left as they stand. If the system has
  // no text for the code, n is 0 and only the number is told; code 5 gives, on an English system,
  // "Access is denied. (error 5)".
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

// A null module stands for the program's own file.
std::string module_path(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameA(module, path, sizeof path);
  // A path too long for the buffer is cut and reported with the buffer's full size, so it is
  // answered as empty instead of as a wrong path.
  return std::string(path, n < sizeof path ? n : 0);
}

// PELCOR_LIBRARY alone when set; else beside the program.
std::vector<std::string> library_candidates() {
  if (const char* chosen = std::getenv("PELCOR_LIBRARY"); chosen && *chosen) return {chosen};
  std::string program = module_path(nullptr);
  // C:\Tools\pelcor.exe gives C:\Tools\pelcor.dll. An empty program path has no slash and yields
  // no candidate.
  const std::size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  return {program.substr(0, slash + 1) + "pelcor.dll"};
}

}  // namespace

std::optional<library> open_library(std::string& error) {
  library lib;
  std::string tried;
  const bool chosen = std::getenv("PELCOR_LIBRARY") && *std::getenv("PELCOR_LIBRARY");
  for (const std::string& candidate : library_candidates()) {
    // A missing file beside the program is no error yet, as the system's search follows. A chosen
    // one is tried anyway, so that the system's reason for it is reported.
    if (!chosen && ::GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    lib.handle = ::LoadLibraryA(candidate.c_str());
    if (lib.handle) break;
    tried += "\n  " + candidate + ": " + system_message(::GetLastError());
  }
  // Nothing beside the program: the system's search.
  if (!lib.handle && !chosen) {
    lib.handle = ::LoadLibraryA("pelcor.dll");
    if (!lib.handle) tried += "\n  pelcor.dll: " + system_message(::GetLastError());
  }
  if (!lib.handle) {
    error = "cannot load pelcor.dll (set PELCOR_LIBRARY to its path):" + tried;
    return std::nullopt;
  }
  const auto lookup = [&lib](const char* name) {
    // The handle is kept as void* because the struct is shared with the other system, hence the
    // casts both ways.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib.handle), name));
  };
  if (!find_exports(lib, lookup, error)) return std::nullopt;
  return lib;
}

void close_library(const library& lib) { ::FreeLibrary(static_cast<HMODULE>(lib.handle)); }

namespace {

// The product version of the version resource of the file at `path`.
std::optional<std::string> file_version(const std::string& path) {
  DWORD ignored = 0;
  // Zero covers both a file that cannot be found and one without a version resource.
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;
  // Only this one string table is asked, so a resource that keeps its strings under another table
  // counts as telling no version.
  char name[] = "\\StringFileInfo\\040904B0\\ProductVersion";
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(block.data(), name, &value, &length) || length == 0) return std::nullopt;
  // `value` points into `block`, so the text is copied before the block is freed on return.
  return std::string(static_cast<const char*>(value));
}

}  // namespace

std::optional<std::string> loaded_library_version(const library& lib, std::string& path) {
  // The path is set even when the version turns out to be missing. The version is read from the
  // file at that path, not from the module in memory.
  path = module_path(static_cast<HMODULE>(lib.handle));
  return file_version(path);
}

const bool tells_version_unloaded = true;

std::optional<std::string> unloaded_library_version(std::string& path, std::string& error) {
  // The first file that exists decides: if it tells no version, the answer is an error and no
  // search goes on. The system's library search is not consulted here, unlike in open_library.
  for (const std::string& candidate : library_candidates()) {
    if (::GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    char full[MAX_PATH] = {};
    char* leaf = nullptr;
    // When the full path does not fit, the result is the size needed, which is not below the
    // buffer's; the candidate is then told as it was given.
    const DWORD n = ::GetFullPathNameA(candidate.c_str(), sizeof full, full, &leaf);
    path = n > 0 && n < sizeof full ? std::string(full, n) : candidate;
    if (std::optional<std::string> version = file_version(path)) return version;
    error = path + " does not say its version";
    return std::nullopt;
  }
  error = "cannot find pelcor.dll (set PELCOR_LIBRARY to its path)";
  return std::nullopt;
}

silenced_stdout::silenced_stdout(bool onto_stderr) {
  // What the program printed earlier belongs on the real output, so it leaves the buffer before
  // the swap.
  std::fflush(stdout);
  saved_ = ::_dup(1);
  if (onto_stderr) {
    if (saved_ >= 0) ::_dup2(2, 1);
    return;
  }
  // A scratch file the system deletes when it is closed, however the program ends.
  char temp[MAX_PATH] = {};
  // GetTempFileNameA, given 0, picks an unused name and creates the empty file, so the _open that
  // follows needs no flag to create it. Binary mode keeps line ends unconverted, so byte counts
  // and file positions agree.
  char name[MAX_PATH] = {};
  const DWORD n = ::GetTempPathA(sizeof temp, temp);
  if (n > 0 && n < sizeof temp && ::GetTempFileNameA(temp, "pel", 0, name) != 0)
    scratch_ = ::_open(name, _O_RDWR | _O_BINARY | _O_TEMPORARY);
  const int target = scratch_ >= 0 ? scratch_ : ::_open("NUL", _O_WRONLY);
  // The copy on descriptor 1 shares its file position with scratch_, which kept() relies on.
  if (saved_ >= 0 && target >= 0) ::_dup2(target, 1);
  if (target >= 0 && target != scratch_) ::_close(target);
}

silenced_stdout::~silenced_stdout() {
  // The flush comes before the swap back, or buffered echo would spill onto the real output.
  // Restoring descriptor 1 also lets go of the scratch file, so closing scratch_ is what has the
  // system delete it.
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::_dup2(saved_, 1);
    ::_close(saved_);
  }
  if (scratch_ >= 0) ::_close(scratch_);
}

std::string silenced_stdout::kept(std::size_t at_most) const {
  std::fflush(stdout);
  std::string bytes;
  if (scratch_ < 0) return bytes;
  // The shared position stands where the echo's last write ended, so it gives the amount held.
  // Reading moves it, and it is put back after the loop; otherwise the next echo would be written
  // over the earlier one.
  const long end = ::_lseek(scratch_, 0, SEEK_CUR);
  // With 1000 bytes held and at_most 300, start is 700, and the line cut there is dropped below.
  // When the echo fits within at_most, it is read from 0.
  const long start = end >= 0 && static_cast<unsigned long>(end) > at_most ? end - static_cast<long>(at_most) : 0;
  if (end < 0 || ::_lseek(scratch_, start, SEEK_SET) != start) return bytes;
  char buffer[64 * 1024];
  for (int n; (n = ::_read(scratch_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::_lseek(scratch_, end, SEEK_SET);
  // From the first whole line.
  if (start > 0) bytes.erase(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1);
  return bytes;
}

// The stop switch the library's layer looks up in the program (platform/stop.h).
extern "C" {
// Exported from the program itself, under its plain C name, so that GetProcAddress on the
// program's module can find it.
__declspec(dllexport) std::atomic<int> pelcor_stop_signal{0};
}

namespace {

// The system calls this on a thread of its own, which is why the switch is atomic. Other events,
// such as closing the console, are declined and keep their usual effect.
BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // Once: a second press ends the program as it would have without this.
  int none = 0;
  // The first press turns 0 into SIGINT's 2 and reports the event as handled. The next finds 2,
  // changes nothing and returns FALSE, which passes the event on to the system's default handler.
  // Ctrl-Break is stored as SIGINT too.
  return pelcor_stop_signal.compare_exchange_strong(none, SIGINT) ? TRUE : FALSE;
}

}  // namespace

void watch_for_stop() { ::SetConsoleCtrlHandler(on_console_control, TRUE); }

int stop_signal() { return pelcor_stop_signal.load(); }

// The teller the library's creation flow looks up in the program (platform/program.h).
extern "C" {
__declspec(dllexport) void (*pelcor_left_out_teller)(const char*, const char*) = nullptr;
}

void set_left_out_teller(void (*teller)(const char* line, const char* why)) { pelcor_left_out_teller = teller; }

bool standard_error_is_terminal() {
  DWORD mode = 0;
  // The call succeeds only on a console handle, so a file or a pipe answers false.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// No lock is needed: what the thread reads is set before it starts, and the end is signalled
// through the event. `thread` is for the destructor alone.
struct ticker::state {
  void (*tick)(void* context);
  void* context;
  DWORD interval_ms;
  HANDLE ending;
  HANDLE thread;
};

namespace {

DWORD WINAPI run_ticker(LPVOID parameter) {
  // The wait doubles as the timer: each time-out is one tick, the first after a full interval. The
  // event being set, or the wait failing, ends the loop.
  const auto* s = static_cast<const ticker::state*>(parameter);
  while (::WaitForSingleObject(s->ending, s->interval_ms) == WAIT_TIMEOUT) s->tick(s->context);
  return 0;
}

}  // namespace

ticker::ticker(void (*tick)(void* context), void* context, unsigned interval_ms)
    : state_(new state{tick, context, interval_ms, ::CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr}) {
  // If the event or the thread cannot be made, the ticker simply does not tick, and the destructor
  // skips what is missing.
  if (state_->ending) state_->thread = ::CreateThread(nullptr, 0, run_ticker, state_, 0, nullptr);
}

ticker::~ticker() {
  // The order matters: signal, wait for the thread, then close the handles and free the state it
  // reads. A `tick` that destroyed its own ticker would wait here for itself.
  if (state_->thread) {
    ::SetEvent(state_->ending);
    ::WaitForSingleObject(state_->thread, INFINITE);
    ::CloseHandle(state_->thread);
  }
  if (state_->ending) ::CloseHandle(state_->ending);
  delete state_;
}

namespace {

// Mirvex.dll, loaded at the first need and kept.
HMODULE home_component() {
  // The initializer runs once, even with several threads, and its outcome stays: a component that
  // failed to load is not looked for again.
  static const HMODULE component = ::LoadLibraryA("Mirvex.dll");
  return component;
}

void* home_entry(WORD ordinal) {
  const HMODULE component = home_component();
  // The ordinal travels in place of the name pointer, which is how GetProcAddress takes a lookup
  // by number.
  return component ? reinterpret_cast<void*>(::GetProcAddress(component, MAKEINTRESOURCEA(ordinal))) : nullptr;
}

// The program's own entries for the two calls the core makes into Mirvex.dll
// by ordinal (510 PrepareHomeQuery, 503 GetHomeDirectory). They stand where
// the import table's would, so the program starts without Mirvex.dll and a
// command that needs it finds it loaded by home_component_present.
void WINAPI prepare_home_query(void* block) {
  // Without the component the block is left as the caller filled it.
  if (void* const entry = home_entry(510)) reinterpret_cast<void(WINAPI*)(void*)>(entry)(block);
}

void WINAPI get_home_directory(void* block, char* buffer, int length) {
  // Without the component the answer is an empty string, which home_directory's callers take as no
  // home. The length is checked first, so a buffer of no size is not written to.
  if (void* const entry = home_entry(503))
    reinterpret_cast<void(WINAPI*)(void*, char*, int)>(entry)(block, buffer, length);
  else if (length > 0)
    buffer[0] = '\0';
}

}  // namespace

#if defined(_WIN64)
// The linker's name for an import's pointer. 64-bit names are plain and `bytes` goes unused;
// 32-bit stdcall names carry an underscore and the size of the arguments.
#define PELCOR_IMPORT_SLOT(name, bytes) "__imp_" name
#else
#define PELCOR_IMPORT_SLOT(name, bytes) "__imp__" name "@" bytes
#endif
extern "C" {
// Code compiled against an imported function calls through this pointer, so defining it here sends
// those calls to the function above. One 4-byte pointer makes "4" and, on 32-bit,
// __imp__PrepareHomeQuery@4.
void* mirvex_prepare_home_query asm(PELCOR_IMPORT_SLOT("PrepareHomeQuery", "4")) =
    reinterpret_cast<void*>(&prepare_home_query);
// Three arguments of 4 bytes each make the 12.
void* mirvex_get_home_directory asm(PELCOR_IMPORT_SLOT("GetHomeDirectory", "12")) =
    reinterpret_cast<void*>(&get_home_directory);
}

bool home_component_present(std::string& error) {
  if (home_component()) return true;
  error = "cannot load Mirvex.dll, the product's home directory component: " + system_message(::GetLastError());
  return false;
}

// There is no description to choose here; the empty functions let callers stay the same on both
// systems.
void use_machine(const std::string&) {}

void forget_machine() {}

bool enter_folder(const std::string& folder, std::string& error) {
  if (::_chdir(folder.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool enter_scratch_folder(std::string& folder, std::string& error) {
  char temp[MAX_PATH] = {};
  const DWORD n = ::GetTempPathA(sizeof temp, temp);
  // A result not below the buffer's size means the path did not fit and `temp` holds nothing
  // usable.
  if (n == 0 || n >= sizeof temp) {
    error = system_message(::GetLastError());
    return false;
  }
  // Creating a folder fails when it exists, so success proves it is new. The process id keeps
  // running programs apart, and the counter steps past leftovers: if pelcor-version-4242-0 exists,
  // pelcor-version-4242-1 is tried.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // The temporary path already ends with a backslash, so the name is joined directly.
    folder = std::string(temp) + "pelcor-version-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(attempt);
    if (::CreateDirectoryA(folder.c_str(), nullptr)) {
      if (::SetCurrentDirectoryA(folder.c_str())) return true;
      break;
    }
    // Another name helps only against one already taken; any other error would come back, so it
    // ends the attempts and is reported.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = system_message(::GetLastError());
  return false;
}
