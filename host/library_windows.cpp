// The library on Windows: pelcor.dll, loaded with LoadLibrary; its version is
// the VERSIONINFO resource of the loaded module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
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
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

std::string module_path(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, n < sizeof path ? n : 0);
}

// PELCOR_LIBRARY alone when set; else beside the program.
std::vector<std::string> library_candidates() {
  if (const char* chosen = std::getenv("PELCOR_LIBRARY"); chosen && *chosen) return {chosen};
  std::string program = module_path(nullptr);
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
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib.handle), name));
  };
  if (!find_exports(lib, lookup, error)) return std::nullopt;
  return lib;
}

void close_library(const library& lib) { ::FreeLibrary(static_cast<HMODULE>(lib.handle)); }

std::optional<std::string> loaded_library_version(const library& lib, std::string& path) {
  path = module_path(static_cast<HMODULE>(lib.handle));
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;
  char name[] = "\\StringFileInfo\\040904B0\\ProductVersion";
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(block.data(), name, &value, &length) || length == 0) return std::nullopt;
  return std::string(static_cast<const char*>(value));
}

silenced_stdout::silenced_stdout(bool onto_stderr) {
  std::fflush(stdout);
  saved_ = ::_dup(1);
  if (onto_stderr) {
    if (saved_ >= 0) ::_dup2(2, 1);
    return;
  }
  const int null = ::_open("NUL", _O_WRONLY);
  if (saved_ >= 0 && null >= 0) ::_dup2(null, 1);
  if (null >= 0) ::_close(null);
}

silenced_stdout::~silenced_stdout() {
  std::fflush(stdout);
  if (saved_ < 0) return;
  ::_dup2(saved_, 1);
  ::_close(saved_);
}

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
  if (n == 0 || n >= sizeof temp) {
    error = system_message(::GetLastError());
    return false;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    folder = std::string(temp) + "pelcor-version-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(attempt);
    if (::CreateDirectoryA(folder.c_str(), nullptr)) {
      if (::SetCurrentDirectoryA(folder.c_str())) return true;
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = system_message(::GetLastError());
  return false;
}
