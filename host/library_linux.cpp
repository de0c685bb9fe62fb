// The library on Linux: libpelcor.so, loaded with dlopen; its version is the
// ELF note of the loaded object.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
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
  // An empty variable counts as unset. The path is made absolute because dlopen looks up a name
  // without a slash in the system's search path instead of the current folder.
  if (const char* chosen = std::getenv("PELCOR_LIBRARY"); chosen && *chosen) return {fs::absolute(chosen)};
  std::error_code ec;
  // This link names the running program's file, so the folder is found whatever the current folder
  // is or however the program was called. If it cannot be read, the empty list leaves only the
  // system's search.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = program.parent_path();
  // The second path is tidied as text alone: a program in /opt/x/bin with a library folder of
  // ../lib gives /opt/x/lib/libpelcor.so.
  return {folder / "libpelcor.so", (folder / PELCOR_INSTALLED_LIBDIR / "libpelcor.so").lexically_normal()};
}

}  // namespace

std::optional<library> open_library(std::string& error) {
  library lib;
  std::string tried;
  const bool chosen = std::getenv("PELCOR_LIBRARY") && *std::getenv("PELCOR_LIBRARY");
  for (const fs::path& candidate : library_candidates()) {
    std::error_code ec;
    // An absent candidate is passed over silently, so the error lists only files that were there
    // and failed. A chosen path is tried even when absent, so that dlopen's reason for it is told.
    if (!chosen && !fs::exists(candidate, ec)) continue;
    // RTLD_NOW makes an unresolved symbol fail here, with a reason to show, and not in the middle
    // of a run.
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

const bool tells_version_unloaded = false;

std::optional<std::string> unloaded_library_version(std::string&, std::string&) { return std::nullopt; }

std::optional<std::string> loaded_library_version(const library& lib, std::string& path) {
  // The address of an export serves as the key to the loaded object that contains it, whichever
  // candidate or search found the library.
  const loaded_object object = find_loaded_object(reinterpret_cast<const void*>(lib.GetZUZIVersion));
  path = object.path;
  return object.version;
}

silenced_stdout::silenced_stdout(bool onto_stderr) {
  // Text the program printed before the silence must reach the real standard output, so it is
  // flushed before the descriptor is swapped.
  std::fflush(stdout);
  // The copy is placed above descriptor 2, so it cannot land on a standard descriptor that happens
  // to be closed.
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (onto_stderr) {
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return;
  }
  // A file without a name: nothing is left behind however the program ends.
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  scratch_ = ::open(ec ? "/tmp" : temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Descriptor 1 keeps its own reference after dup2, so the one to /dev/null can be closed below,
  // while the scratch file's stays open for kept().
  const int target = scratch_ >= 0 ? scratch_ : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && target >= 0) ::dup2(target, STDOUT_FILENO);
  if (target >= 0 && target != scratch_) ::close(target);
}

silenced_stdout::~silenced_stdout() {
  // Echo still in the stream's buffer goes to the scratch file now; flushed after the swap back,
  // it would appear on the real output.
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  if (scratch_ >= 0) ::close(scratch_);
}

std::string silenced_stdout::kept(std::size_t at_most) const {
  std::fflush(stdout);
  std::string bytes;
  if (scratch_ < 0) return bytes;
  char buffer[64 * 1024];
  struct stat held {};
  // With 1000 bytes held and at_most 300, reading starts at 700 and the part of a line it lands in
  // is cut off below. If no line break follows, nothing is left. The default at_most is the
  // largest size, so all is read from 0.
  off_t start = 0;
  if (::fstat(scratch_, &held) == 0 && static_cast<std::uintmax_t>(held.st_size) > at_most)
    start = held.st_size - static_cast<off_t>(at_most);
  for (off_t at = start;;) {
    // pread leaves the file position alone. Descriptor 1 shares that position, so later echo still
    // goes to the end.
    const ssize_t n = ::pread(scratch_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  // From the first whole line.
  if (start > 0) bytes.erase(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1);
  return bytes;
}

// The stop switch the library's layer looks up in the program (platform/stop.h).
extern "C" {
// C linkage keeps the name plain and default visibility keeps it open to a lookup by name, even in
// a program built with hidden symbols.
__attribute__((visibility("default"))) std::atomic<int> pelcor_stop_signal{0};
}

namespace {

// A signal handler may do very little; a store to a lock-free atomic is allowed, while printing or
// allocating is not.
extern "C" void on_stop_signal(int number) { pelcor_stop_signal.store(number); }

}  // namespace

// The reset applies to each signal apart: a SIGTERM after a Ctrl-C still only sets the switch, and
// replaces 2 with 15. SA_RESTART lets interrupted system calls go on where they can, so the stop
// is noticed at the switch.
void watch_for_stop() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Once: a second signal ends the program as it would have without this.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return pelcor_stop_signal.load(); }

// The teller the library's creation flow looks up in the program (platform/program.h).
extern "C" {
__attribute__((visibility("default"))) void (*pelcor_left_out_teller)(const char*, const char*) = nullptr;
}

void set_left_out_teller(void (*teller)(const char* line, const char* why)) { pelcor_left_out_teller = teller; }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

struct ticker::state {
  // Guards `ending`, and is held by the thread except while it waits.
  std::mutex lock;
  std::condition_variable woken;
  bool ending = false;
  std::thread thread;
};

ticker::ticker(void (*tick)(void* context), void* context, unsigned interval_ms) : state_(new state) {
  state* const s = state_;
  // The first tick comes after one full interval. The condition is tested before the first wait,
  // so an end asked before the thread got going is seen at once. `tick` runs with the lock held
  // and must not destroy its own ticker, which would wait for itself.
  s->thread = std::thread([s, tick, context, interval_ms] {
    std::unique_lock<std::mutex> held(s->lock);
    while (!s->woken.wait_for(held, std::chrono::milliseconds(interval_ms), [s] { return s->ending; })) tick(context);
  });
}

ticker::~ticker() {
  {
    // Setting the flag under the lock keeps it from falling between the thread's test and its
    // wait, where the wake-up would be lost. The state is freed only after the join, since the
    // thread uses it until then.
    const std::lock_guard<std::mutex> held(state_->lock);
    state_->ending = true;
  }
  state_->woken.notify_all();
  state_->thread.join();
  delete state_;
}

bool home_component_present(std::string&) { return true; }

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
  // mkdtemp replaces the six X in the string itself, so `folder` then holds the name of the folder
  // made.
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}
