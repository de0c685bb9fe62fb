/*
 * Gives tests a scratch folder, a machine description loaded from it, and helpers that run shell
 * commands and handle files and text. TempFolderTest::SetUp fills root, on which put, get and
 * MachineTest build their paths, so it has to run before them. use_machine hands the description
 * to the loader through the PELCOR_MACHINE environment variable, which belongs to the whole
 * process, and TearDown clears it before the folder goes.
 */
#include "support/fixture.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "exports/exports.h"
#include "frame/frame.h"
#include "platform/machine.h"

namespace pelcor_test {

// A file that cannot be opened reads as an empty string, just as an empty file does; a caller that
// must tell them apart checks that it exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

run_result run(const std::string& command) {
  run_result result;
  // The parentheses make the redirection cover a whole list of commands, not only the last one.
  const std::string full = "(" + command + ") 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Every CR is dropped, not only one before LF. A last line without LF still counts, but a closing
// LF adds no empty line: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

bool have_tool(const std::string& name) {
  return run("command -v " + quote(name) + " >/dev/null").status == 0;
}

std::optional<std::string> no_terminal() {
  if (!have_tool("script")) return "script(1) is not installed";
  // The master may open while its terminal has no name to open.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("no pseudo-terminal can be opened: ") + std::strerror(errno);
  std::optional<std::string> why;
  // The terminal side can be opened only after grantpt and unlockpt, and the master stays open
  // until that has been tried.
  const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
  const int terminal = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (terminal < 0)
    why = std::string("no pseudo-terminal can be opened: ") + (name ? name : "ptsname") + ": " + std::strerror(errno);
  else
    ::close(terminal);
  ::close(master);
  return why;
}

std::string quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void TempFolderTest::SetUp() {
  saved_cwd_ = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "pelcor-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // mkdtemp has replaced the X's in pattern in place. If it failed, root stays empty and TearDown
  // removes nothing.
  root = fs::canonical(pattern);
}

void TempFolderTest::TearDown() {
  if (!saved_cwd_.empty()) fs::current_path(saved_cwd_);
  if (!std::getenv("PELCOR_KEEP_TEMP") && !root.empty()) {
    // Read-only files made by a test must not stop the clean-up.
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(root, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }
}

fs::path TempFolderTest::put(const std::string& relative, std::string_view bytes) {
  const fs::path path = root / relative;
  write_file(path, bytes);
  return path;
}

std::string TempFolderTest::get(const std::string& relative) const { return read_file(root / relative); }

void MachineTest::TearDown() {
  ::unsetenv("PELCOR_MACHINE");
  TempFolderTest::TearDown();
}

bool MachineTest::use_machine(const std::string& toml) {
  const fs::path file = root / "machine.toml";
  write_file(file, toml);
  ::setenv("PELCOR_MACHINE", file.c_str(), 1);
  // The frame is reset and attached even when loading failed; only the answer tells the caller.
  const bool loaded = win::load_machine();
  reset_frame_state();
  DllMain(nullptr, 1, nullptr);
  return loaded;
}

void MachineTest::use_home_machine(const std::string& extra) {
  fs::create_directories(home());
  ASSERT_TRUE(use_machine("home = 'C:\\DR'\n[drives]\nC = \"c\"\n" + extra));
}

std::string MachineTest::log() const { return read_file(home() / "PELCOR.log"); }

}  // namespace pelcor_test
