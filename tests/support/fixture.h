// Shared test support: temporary machines, files and external judges.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelcor_test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);  // creates the parent folders

struct run_result {
  int status = -1;      // exit status, or -1 when the command did not end normally
  std::string output;   // standard output and standard error together
};
// Runs a shell command line.
run_result run(const std::string& command);
// The lines of a program's output, without their line ends (LF or CR LF).
std::vector<std::string> lines_of(const std::string& text);
// Text lines as a Windows text file holds them: each ends in CR LF.
std::string crlf(const std::vector<std::string>& lines);
// True when a program of that name is on PATH.
bool have_tool(const std::string& name);
// Why no program run here can be given a terminal (script(1) needs a
// pseudo-terminal, which a container or a chroot without /dev/pts cannot
// open), or nothing when one can.
std::optional<std::string> no_terminal();
// Shell-quotes a string.
std::string quote(const std::string& text);
// True when `part` stands anywhere in `text`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A test with its own temporary folder. The folder is removed after the test
// unless PELCOR_KEEP_TEMP is set, and the current folder is put back.
class TempFolderTest : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override;
  void TearDown() override;

  fs::path put(const std::string& relative, std::string_view bytes);  // under root
  std::string get(const std::string& relative) const;                  // under root
  std::string host(const std::string& relative) const { return (root / relative).string(); }

 private:
  fs::path saved_cwd_;
};

// A test with its own temporary folder and machine description.
class MachineTest : public TempFolderTest {
 protected:
  void TearDown() override;

  // Writes root/machine.toml, points PELCOR_MACHINE at it and loads it; then
  // puts the frame in its state at load and runs the entry point's process
  // attach, as loading the library would. Answers what loading answered.
  bool use_machine(const std::string& toml);

  // The usual machine: drive C is root/c, home is C:\DR (root/c/DR, created).
  // `extra` is appended to the description (further tables).
  void use_home_machine(const std::string& extra = "");

  fs::path home() const { return root / "c" / "DR"; }
  std::string log() const;  // the home's PELCOR.log
};

}  // namespace pelcor_test
