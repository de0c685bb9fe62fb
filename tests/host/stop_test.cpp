// Ctrl-C and SIGTERM during a run that writes a large image, as a person
// meets them: the program says it was interrupted and that the image is as it
// was, exits with 128 and the signal's number, and leaves the home as it
// found it (the last good image, no staged file, no build list). And the
// progress line such a run shows on a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/spawned.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::contains;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::spawned;

// Large enough that a run cannot end between the test seeing its staged
// file grow and the signal arriving; small enough for CI.
constexpr std::uintmax_t large = std::uintmax_t{160} << 20;

void write_large(const fs::path& file, char seed) {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + i * 131 + (i >> 9));
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr) << file;
  for (std::uintmax_t done = 0; done < large; done += block.size()) std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
}

// Every file of a folder, by name, with its bytes (the images by size and a
// digest of their bytes would do; the home is small but for the image).
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : std::string("<folder>");
  return files;
}

struct stop_case {
  const char* command;
  std::vector<std::string> args;  // after the command; the options after them

  const char* staged;   // the file the run writes the new image into
  int signal;
  int status;
  const char* result;
  friend void PrintTo(const stop_case& c, std::ostream* os) {
    *os << "pelcor " << c.command << " " << c.args[0] << " stopped by " << (c.signal == SIGINT ? "SIGINT" : "SIGTERM");
  }
};

class Stop : public pelcor_test::TempFolderTest, public ::testing::WithParamInterface<stop_case> {
 protected:
  fs::path demo() const { return root / "demo"; }
  fs::path home() const { return demo() / "c" / "DR"; }
  std::string machine() const { return (demo() / "machine.toml").string(); }

  // The demo machine with a large kernel in its setup tree and a large
  // replacement for it in C:\NEW, and an image that holds the large kernel.
  void SetUp() override {
    pelcor_test::TempFolderTest::SetUp();
    const run_result demo_run = run(quote(PELCOR_HOST_PATH) + " -q demo " + quote(demo().string()));
    ASSERT_EQ(demo_run.status, 0) << demo_run.output;
    write_large(demo() / "d" / "I386" / "ntoskrnl.exe", 1);
    fs::create_directories(demo() / "c" / "NEW");
    write_large(demo() / "c" / "NEW" / "NTOSKRNL.EXE", 7);
    const run_result built = run(quote(PELCOR_HOST_PATH) + " -q --machine " + quote(machine()) + " create 'D:\\I386'");
    ASSERT_EQ(built.status, 0) << built.output;
  }
};

TEST_P(Stop, TheRunEndsSayingSoAndTheHomeIsAsItWas) {
  const stop_case& c = GetParam();
  const std::map<std::string, std::string> before = files_of(home());
  ASSERT_TRUE(before.count("KAVRY.ISO"));

  // The options after the command, as a person may give them.
  std::vector<std::string> args = {c.command};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"--machine", machine()});
  const fs::path out = root / "stdout.txt";
  const fs::path err = root / "stderr.txt";
  spawned program(PELCOR_HOST_PATH, args, {"/dev/null", out.string(), err.string(), false});
  ASSERT_TRUE(program.started());

  // The signal comes once the new image is well under way.
  const fs::path staged = home() / c.staged;
  bool growing = false;
  for (int i = 0; i < 60000 && !growing; ++i) {
    std::error_code ec;
    growing = fs::file_size(staged, ec) > (1u << 20) && !ec;
    if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  program.signal(c.signal);
  const int status = program.wait();
  ASSERT_TRUE(growing) << c.staged << " never grew\n" << read_file(err);

  ASSERT_NE(status, -1) << "ended by the signal itself, saying nothing";
  EXPECT_EQ(status, c.status) << read_file(err);
  EXPECT_EQ(lines_of(read_file(out)).back(), c.result);
  const std::vector<std::string> told = lines_of(read_file(err));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::string("pelcor: ") + c.command + ": interrupted; the recovery image is as it was before the run");
  EXPECT_TRUE(contains(read_file(err), "[995]")) << "the library's reason is shown under --quiet\n" << read_file(err);
  // In a few lines: the step that stopped, not the whole run, and where the whole log is.
  EXPECT_LE(told.size(), 25u) << read_file(err);
  EXPECT_TRUE(contains(read_file(err), "pelcor: the whole log is C:\\DR\\PELCOR.log (")) << read_file(err);

  // The home as it was, but for the log, which tells of the run, and the
  // setup information file, which every build edits in place before it
  // writes the image.
  std::map<std::string, std::string> after = files_of(home());
  std::map<std::string, std::string> expected = before;
  for (const char* told : {"PELCOR.log", "txtsetup.sif"}) {
    expected.erase(told);
    after.erase(told);
  }
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(expected.count(name)) << name << " was left behind";
    if (expected.count(name)) {
      EXPECT_TRUE(expected[name] == bytes) << name << " changed";
    }
  }
  for (const auto& [name, bytes] : expected) EXPECT_TRUE(after.count(name)) << name << " is gone";

  // Nothing in the way of the next run.
  const run_result again = run(quote(PELCOR_HOST_PATH) + " -q --machine " + quote(machine()) + " " + c.command + " " +
                               quote(c.args[0]));
  EXPECT_EQ(again.status, 0) << again.output;
  const run_result check = run(quote(PELCOR_HOST_PATH) + " check " + quote((home() / "KAVRY.ISO").string()));
  EXPECT_EQ(check.status, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(
    Host, Stop,
    ::testing::Values(stop_case{"create", {"D:\\I386", "-q"}, "KAVRY.ISO.new", SIGINT, 130, "CreateIsoImage: 0"},
                      stop_case{"create", {"D:\\I386", "-q"}, "KAVRY.ISO.new", SIGTERM, 143, "CreateIsoImage: 0"},
                      stop_case{"update", {"C:\\NEW\\NTOSKRNL.EXE", "-q"}, "REWRITE.001", SIGINT, 130,
                                "UpdateIsoImage: 0"},
                      stop_case{"update", {"C:\\NEW\\NTOSKRNL.EXE", "-q"}, "REWRITE.001", SIGTERM, 143,
                                "UpdateIsoImage: 0"}));

// Bytes a process has read so far (rchar of /proc/PID/io); -1 once it is gone.
std::int64_t bytes_read(pid_t pid) {
  std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
  for (std::string key; io >> key;) {
    std::int64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

// status compares every file with its source: Ctrl-C or SIGTERM while it
// reads ends it as it ends the other commands, saying so, with 128 and the
// signal's number. The signal comes once status is well into the large
// kernel (held still meanwhile, so that it cannot end first).
TEST_F(Stop, StatusEndsOnTheSignalLikeTheOtherCommands) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    const fs::path err = root / "stderr.txt";
    spawned status(PELCOR_HOST_PATH, {"--machine", machine(), "status", "D:\\I386"},
                   {"/dev/null", "/dev/null", err.string(), false});
    ASSERT_TRUE(status.started());
    bool reading = false;
    for (int i = 0; i < 60000 && !reading && !status.ended(); ++i) {
      reading = bytes_read(status.pid()) > (std::int64_t{8} << 20);
      if (!reading) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(status.pid(), SIGSTOP);
    status.signal(number);
    ::kill(status.pid(), SIGCONT);
    const int answer = status.wait();
    ASSERT_TRUE(reading) << read_file(err);
    EXPECT_EQ(answer, 128 + number) << read_file(err);
    EXPECT_TRUE(contains(read_file(err), "pelcor: status: interrupted")) << read_file(err);
  }
}

// The process named `name` among `pid` and its descendants, or -1.
pid_t descendant_named(pid_t pid, const std::string& name) {
  std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm == name) return pid;
  std::istringstream children(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; children >> child;)
    if (const pid_t found = descendant_named(child, name); found != -1) return found;
  return -1;
}

// On a terminal (script(1) gives the run one) the share written is shown on
// one line of standard error rewritten in place, and wiped before the result
// line; --no-progress and a standard error that is no terminal show none.
TEST_F(Stop, ProgressOnATerminalOnly) {
  if (const std::optional<std::string> why = pelcor_test::no_terminal()) GTEST_SKIP() << *why;
  const std::string create = quote(PELCOR_HOST_PATH) + " -q --machine " + quote(machine()) + " create 'D:\\I386'";
  const run_result plain = run(create);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, "CreateIsoImage: 1\n");

  const run_result off = run("script -qefc " + quote(create + " --no-progress") + " /dev/null");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(contains(off.output, "written")) << off.output;

  // The build is held still a moment once its staged image grows, so that
  // the line is drawn however fast the disk is.
  const fs::path out = root / "terminal.txt";
  spawned terminal("script", {"-qefc", create, "/dev/null"}, {"/dev/null", out.string(), "", false});
  ASSERT_TRUE(terminal.started());
  bool growing = false;
  for (int i = 0; i < 60000 && !growing && !terminal.ended(); ++i) {
    std::error_code ec;
    growing = fs::file_size(home() / "KAVRY.ISO.new", ec) > (1u << 20) && !ec;
    if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t program = descendant_named(terminal.pid(), "pelcor");
  if (growing && program != -1) {
    ::kill(program, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(program, SIGCONT);
  }
  // script(1) stops itself when its command stops: it is woken until it ends.
  for (int i = 0; i < 60000 && !terminal.ended(); ++i) {
    terminal.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int status = terminal.ended() ? terminal.wait() : -1;
  ASSERT_TRUE(growing && program != -1) << read_file(out);
  const std::string shown = read_file(out);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_TRUE(contains(shown, "\rpelcor: ")) << shown;
  EXPECT_TRUE(contains(shown, "% of ")) << shown;
  EXPECT_TRUE(contains(shown, " MB written")) << shown;
  // Wiped: spaces over it, then the result line at the start of the line.
  const std::size_t result = shown.find("CreateIsoImage: 1");
  ASSERT_NE(result, std::string::npos) << shown;
  const std::string before_result = shown.substr(0, result);
  ASSERT_GE(before_result.size(), 2u) << shown;
  EXPECT_EQ(before_result.back(), '\r') << shown;
  const std::size_t wipe = before_result.rfind('\r', before_result.size() - 2);
  ASSERT_NE(wipe, std::string::npos) << shown;
  const std::string blank = before_result.substr(wipe + 1, before_result.size() - wipe - 2);
  EXPECT_FALSE(blank.empty()) << shown;
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << shown;
}

}  // namespace
