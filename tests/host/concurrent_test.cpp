// Two runs of the host program at once on one home, many rounds of each pair:
// the second waits for the first, or is refused with a line that says
// another run is under way. Every run that answers success has its change in
// the final image, which is what a fresh build of the home makes once the
// changes of the refused runs are taken back; nothing is left behind.
//
// And the home's run lock itself: held by another process, every run that
// changes the image is refused and the image stays as it was, while status,
// check and ls answer as ever; once that process is killed (SIGKILL), the
// next run proceeds at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "exports/exports.h"
#include "frame/frame.h"
#include "frame/run_lock.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "support/fixture.h"
#include "support/spawned.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::read_file;
using pelcor_test::write_file;

// One the setup loader can start from: the disk of the demo's setup files.
constexpr const char* plain_sif =
    "[SourceDisksNames]\r\n1 = \"setup\",cdtag.1,,\\I386\r\n[SourceDisksFiles]\r\nntoskrnl.exe = 1,,,,,,3_,2,0,0\r\n";
constexpr const char* under_way = "another run is under way in C:\\DR";

// A run of the host program in the background, its output into a file.
class host_run {
 public:
  host_run(const std::vector<std::string>& args, const fs::path& output)
      : output_(output), run_(PELCOR_HOST_PATH, args, {"/dev/null", output.string(), "", true}) {}
  // The exit status, or -1 when a signal ended the program.
  int wait() { return run_.wait(); }
  std::string output() const { return read_file(output_); }

 private:
  fs::path output_;
  pelcor_test::spawned run_;
};

// The sources a run brings into the image, by their names under D:\I386.
using sources = std::set<std::string>;

struct command {
  std::vector<std::string> args;
  sources brings;  // what it brings in when it succeeds
};

const sources every_source = {"hal.dll", "disk.sys"};
const command update_hal = {{"update", "D:\\I386\\hal.dll"}, {"hal.dll"}};
const command update_disk = {{"update", "D:\\I386\\disk.sys"}, {"disk.sys"}};
const command create = {{"create", "D:\\I386"}, every_source};
const command refresh = {{"refresh", "D:\\I386"}, every_source};

struct pair_case {
  const char* name;
  command first;
  command second;
  friend void PrintTo(const pair_case& c, std::ostream* os) { *os << c.name; }
};

class HomeTest : public pelcor_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    ::unsetenv("PELCOR_LIBRARY");
    ::unsetenv("PELCOR_MACHINE");
    ASSERT_EQ(host_run({"demo", demo().string()}, root / "demo.out").wait(), 0) << read_file(root / "demo.out");
    // A setup information file the preparation leaves as it is, so that every
    // build of the same sources is the same image.
    write_file(home() / "txtsetup.sif", plain_sif);
    // The same machine, with a wait of its own for a run of the home.
    const std::string machine = read_file(machine_file());
    write_file(demo() / "impatient.toml", "run_wait_ms = 0\n" + machine);
    write_file(demo() / "patient.toml", "run_wait_ms = 200\n" + machine);
    ASSERT_EQ(run(create, machine_file()), 0);
  }
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempFolderTest::TearDown();
  }

  fs::path demo() const { return root / "demo"; }
  fs::path home() const { return demo() / "c" / "DR"; }
  fs::path image() const { return home() / "KAVRY.ISO"; }
  fs::path machine_file() const { return demo() / "machine.toml"; }
  fs::path source(const std::string& name) const { return demo() / "d" / "I386" / name; }

  host_run start(const command& c, const fs::path& machine, const std::string& output) const {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + (args.front() == "--quiet"), {"--machine", machine.string()});
    return host_run(args, root / output);
  }
  int run(const command& c, const fs::path& machine) const {
    host_run r = start(c, machine, "run.out");
    const int status = r.wait();
    last_output = r.output();
    return status;
  }

  // Nothing a run makes for itself is left in the home.
  void expect_nothing_left() const {
    for (const char* left : {"REWRITE.001", "KAVRY.ISO.new", "list.txt", "_ZZDRSGN.new", "partinfo.ppp.new"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(home() / left))) << left << " is left behind";
  }

  mutable std::string last_output;
};

class TwoRunsAtOnce : public HomeTest, public ::testing::WithParamInterface<pair_case> {};

TEST_P(TwoRunsAtOnce, EverySuccessHasItsChangeInTheImage) {
  const pair_case& c = GetParam();
  std::mt19937 random(11);
  std::uniform_int_distribution<int> tail(1, 2047);
  std::uniform_int_distribution<int> moment(0, 5000);
  for (int round = 0; round < 8 && !HasFailure(); ++round) {
    // Every source either run brings in changes. Each round's sources take
    // a sector more than any before: an update leaves the tail of a file's
    // old last sector as it was, which a fresh build would not.
    sources changed = c.first.brings;
    changed.insert(c.second.brings.begin(), c.second.brings.end());
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : changed) {
      before.emplace_back(name, read_file(source(name)));
      std::string bytes(static_cast<std::size_t>((round + 1) * 2048 + tail(random)), '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      write_file(source(name), bytes);
    }

    // Rounds alternate between a second run that waits for the first and one
    // that is refused at once when the first is still under way.
    const fs::path machine = demo() / (round % 2 == 0 ? "machine.toml" : "impatient.toml");
    host_run first = start(c.first, machine, "first.out");
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    host_run second = start(c.second, machine, "second.out");
    sources brought;
    for (const auto& [run, what] : {std::make_pair(&first, &c.first), std::make_pair(&second, &c.second)}) {
      const int status = run->wait();
      const std::string output = run->output();
      if (status == 0) {
        brought.insert(what->brings.begin(), what->brings.end());
      } else {
        EXPECT_NE(output.find(under_way), std::string::npos)
            << "round " << round << ": " << what->args[0] << " failed, not for another run:\n"
            << output;
      }
    }
    expect_nothing_left();

    // The home as the runs that answered success leave it: a change only a
    // refused run would have brought in is taken back.
    for (const auto& [name, bytes] : before)
      if (!brought.count(name)) write_file(source(name), bytes);
    const std::string final_image = read_file(image());
    ASSERT_EQ(run(create, machine_file()), 0) << last_output;
    EXPECT_TRUE(read_file(image()) == final_image)
        << "round " << round << ": the image is not what a fresh build of the home makes";
  }
}

INSTANTIATE_TEST_SUITE_P(Host, TwoRunsAtOnce,
                         ::testing::Values(pair_case{"UpdateAndUpdate", update_hal, update_disk},
                                           pair_case{"UpdateAndCreate", update_hal, create},
                                           pair_case{"CreateAndUpdate", create, update_disk},
                                           pair_case{"RefreshAndUpdate", refresh, update_hal},
                                           pair_case{"RefreshAndRefresh", refresh, refresh}),
                         [](const ::testing::TestParamInfo<pair_case>& info) { return info.param.name; });

// Another process holding the home's run lock, as a run that changes the
// image does, until it is killed.
class lock_holder {
 public:
  lock_holder(const fs::path& machine, const std::string& home) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      run_lock lock;
      const bool held = win::load_machine_file(machine.string()) && !lock.take(home, "holder") && lock.held();
      const char answer = held ? '1' : '0';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = '0';
    held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
    ::close(ready[0]);
  }
  ~lock_holder() { kill(); }
  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

struct locked_case {
  const char* name;
  command changing;
  friend void PrintTo(const locked_case& c, std::ostream* os) { *os << c.name; }
};

class HeldLock : public HomeTest, public ::testing::WithParamInterface<locked_case> {};

TEST_P(HeldLock, RefusesUntilItsHolderIsKilled) {
  const command& c = GetParam().changing;
  for (const std::string& name : c.brings) write_file(source(name), std::string(3000, 'n'));
  const std::string before = read_file(image());
  lock_holder holder(demo() / "machine.toml", "C:\\DR");
  ASSERT_TRUE(holder.held());

  // Refused, and saying so even under --quiet.
  command quiet = c;
  quiet.args.insert(quiet.args.begin(), "--quiet");
  EXPECT_NE(run(quiet, demo() / "patient.toml"), 0) << last_output;
  EXPECT_NE(last_output.find(under_way), std::string::npos) << last_output;
  // When it starts to wait and when it gives up, each on a line of its own.
  const std::vector<std::string> said = pelcor_test::lines_of(last_output);
  const std::string run_of = "pelcor: " + c.args[0] + ": " + under_way;
  for (const std::string& line : {run_of + "; waiting up to 0.2 seconds for it to end",
                                  run_of + " and did not end within 0.2 seconds; nothing was changed"})
    EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line << "\n" << last_output;
  EXPECT_TRUE(read_file(image()) == before) << "a refused run changed the image";
  expect_nothing_left();

  // The questions take no lock: they answer while the lock is held.
  const std::vector<std::string> questions[] = {
      {"--machine", (demo() / "impatient.toml").string(), "status", "D:\\I386"},
      {"check", image().string()},
      {"ls", image().string()}};
  for (const std::vector<std::string>& q : questions) {
    host_run asked(q, root / "question.out");
    const int status = asked.wait();
    const std::string output = asked.output();
    EXPECT_EQ(output.find("under way"), std::string::npos) << output;
    // status: not current, the sources changed.
    EXPECT_EQ(status, q[0] == "--machine" ? 1 : 0) << output;
  }

  // A killed holder leaves no lock: the next run takes it without waiting.
  holder.kill();
  EXPECT_EQ(run(c, demo() / "impatient.toml"), 0) << last_output;
  EXPECT_EQ(last_output.find("under way"), std::string::npos) << last_output;
  EXPECT_FALSE(read_file(image()) == before);
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Host, HeldLock,
                         ::testing::Values(locked_case{"Update", update_hal}, locked_case{"Create", create},
                                           locked_case{"Refresh", refresh}),
                         [](const ::testing::TestParamInfo<locked_case>& info) { return info.param.name; });

// In a forked process: loads the library on `machine` as a tool of the
// product does, calls `before` and builds, and ends the process: 0 when
// CreateIsoImage answered 1.
[[noreturn]] void build_in_this_process(const fs::path& machine, const fs::path& home,
                                        const std::function<void()>& before) {
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || !win::load_machine_file(machine.string()) ||
      ::chdir(home.c_str()) != 0)
    ::_exit(2);
  reset_frame_state();
  DllMain(nullptr, 1, nullptr);
  before();
  ::_exit(CreateIsoImage("D:\\I386") == 1 ? 0 : 1);
}

// A build of the home in a process of its own, as the program runs it, that
// stops at its first flush to the disk (the run lock held, its log begun)
// until it is let go: a run started meanwhile meets a build under way.
class paused_build {
 public:
  paused_build(const fs::path& machine, const fs::path& home) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      build_in_this_process(machine, home, [&] {
        win::faults::plan stop;
        stop.before_flush = [&] {
          static bool stopped = false;  // the first flush only
          if (stopped) return;
          stopped = true;
          char c = '1';
          // Goes on once the test closes its end.
          if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) < 0) ::_exit(3);
        };
        win::faults::arm(stop);
      });
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char c = '0';
    paused_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~paused_build() { finish(); }
  bool paused() const { return paused_; }
  // Lets the build go on to its end; its exit status (0: CreateIsoImage answered 1).
  int finish() {
    if (go_ >= 0) {
      ::close(go_);  // the build's read ends
      go_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool paused_ = false;
};

// Loads the library in a process of its own, as a tool of the product does,
// and builds: the exit status is 0 when CreateIsoImage answered 1.
int create_in_a_process_of_its_own(const fs::path& machine, const fs::path& home) {
  const pid_t pid = ::fork();
  if (pid == 0) build_in_this_process(machine, home, [] {});
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of a log but those another process marked as its own.
std::vector<std::string> own_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : pelcor_test::lines_of(log))
    if (line.rfind("[process ", 0) != 0) lines.push_back(line);
  return lines;
}

// A run started while a build is under way loads the library, waits for the
// build and gives up: the build's log keeps every line it writes, the other
// run's lines follow in it, each marked as that process's.
TEST_F(HomeTest, ARunStartedDuringABuildLeavesTheBuildsLogWhole) {
  const fs::path log = home() / "PELCOR.log";
  paused_build alone(machine_file(), home());
  ASSERT_TRUE(alone.paused());
  ASSERT_EQ(alone.finish(), 0);
  const std::vector<std::string> build_lines = own_lines(read_file(log));
  ASSERT_GT(build_lines.size(), 20u);

  paused_build build(machine_file(), home());
  ASSERT_TRUE(build.paused());
  // The program waits before it loads the library, and gives up without it.
  EXPECT_EQ(run(create, demo() / "patient.toml"), 1) << last_output;
  EXPECT_NE(last_output.find(under_way), std::string::npos) << last_output;
  // A tool that loads the library meanwhile, as the product's tools do.
  EXPECT_EQ(create_in_a_process_of_its_own(demo() / "patient.toml", home()), 1);
  ASSERT_EQ(build.finish(), 0);
  const std::string kept = read_file(log);
  EXPECT_EQ(own_lines(kept), build_lines) << kept;
  EXPECT_NE(kept.find("] The library was loaded while another run of this home held its run lock"), std::string::npos)
      << kept;
  EXPECT_NE(kept.find("] CreateIsoImage: another run is under way in C:\\DR and did not end"), std::string::npos)
      << kept;

  // Alone again, a run's load makes the log afresh, as ever.
  EXPECT_EQ(run(update_hal, machine_file()), 0) << last_output;
  const std::string fresh = read_file(log);
  EXPECT_EQ(fresh.find("[process "), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("Enter CreateIsoImage()"), std::string::npos) << fresh;
}

// A build list left by a killed update: the next run that takes the lock
// removes it, whatever it does itself, and says so in the log.
TEST_F(HomeTest, ABuildListLeftByAKilledRunGoesWithTheNextRun) {
  struct next_run {
    const char* what;
    command run;
    const char* changed;  // a source changed first, or nullptr
  };
  const next_run runs[] = {
      {"a refresh in place", refresh, "hal.dll"},
      {"a refresh with nothing to do", refresh, nullptr},
      {"an update", update_disk, "disk.sys"},
  };
  for (const next_run& r : runs) {
    SCOPED_TRACE(r.what);
    write_file(home() / "list.txt", "outputfile=C:\\DR\\KAVRY.ISO\r\nmode=replace\r\n");
    if (r.changed) write_file(source(r.changed), std::string(5000, r.what[2]));
    EXPECT_EQ(run(r.run, machine_file()), 0) << last_output;
    EXPECT_FALSE(fs::exists(home() / "list.txt"));
    EXPECT_NE(read_file(home() / "PELCOR.log")
                  .find(": removed C:\\DR\\list.txt, a build list left by a run that did not end.\r\n"),
              std::string::npos);
  }
}

// On a terminal, a run that waits for another shows the other's staged image
// as no progress of its own: it says that it waits, and once the other run
// has ended, that it goes on, then shows its own work.
TEST_F(HomeTest, AWaitingRunShowsNoProgressOfTheOther) {
  if (const std::optional<std::string> why = pelcor_test::no_terminal()) GTEST_SKIP() << *why;
  lock_holder holder(machine_file(), "C:\\DR");
  ASSERT_TRUE(holder.held());
  // The other run's image, as it stages it.
  fs::copy_file(image(), home() / "KAVRY.ISO.new");
  const fs::path out = root / "terminal.txt";
  const std::string create = PELCOR_HOST_PATH + std::string(" --machine ") + machine_file().string() + " create 'D:\\I386'";
  pelcor_test::spawned terminal("script", {"-qefc", create, "/dev/null"}, {"/dev/null", out.string(), "", false});
  ASSERT_TRUE(terminal.started());
  bool waiting = false;
  for (int i = 0; i < 30000 && !waiting && !terminal.ended(); ++i) {
    waiting = read_file(out).find("waiting up to 60.0 seconds") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::string while_waiting = read_file(out);
  // The other run ends: its staged image goes first, then its lock.
  fs::remove(home() / "KAVRY.ISO.new");
  holder.kill();
  const int status = terminal.wait();
  const std::string shown = read_file(out);
  ASSERT_TRUE(waiting) << shown;
  EXPECT_EQ(status, 0) << shown;
  EXPECT_EQ(while_waiting.find("% of"), std::string::npos) << while_waiting;
  const std::vector<std::string> lines = pelcor_test::lines_of(shown);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pelcor: create: " + std::string(under_way) +
                                                        "; waiting up to 60.0 seconds for it to end"),
            lines.end())
      << shown;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pelcor: create: the other run ended; this one goes on"), lines.end())
      << shown;
  EXPECT_NE(shown.find("CreateIsoImage: 1"), std::string::npos) << shown;
}

// A refresh that finds no image runs the whole creation flow inside its own
// run: the build holds the refresh's lock with it and never waits for it.
TEST_F(HomeTest, ARefreshThatBuildsDoesNotWaitForItself) {
  fs::remove(image());
  EXPECT_EQ(run(refresh, demo() / "impatient.toml"), 0) << last_output;
  EXPECT_EQ(last_output.find("under way"), std::string::npos) << last_output;
  EXPECT_TRUE(fs::exists(image()));
  expect_nothing_left();
}

// What stands at PELCOR.LCK before a run: the lock file is opened where it
// stands, never through a link and only as a file. A file (another name of a
// file outside the home included) carries the lock and is never written;
// anything else refuses the run, which names it, and is left as it is.
enum class lock_plant { link_outside, hard_link_outside, folder, pipe, read_only_file };

struct lock_plant_case {
  const char* name;
  lock_plant plant;
  bool refused;
  friend void PrintTo(const lock_plant_case& c, std::ostream* os) { *os << c.name; }
};

class PlantedLockFile : public HomeTest, public ::testing::WithParamInterface<lock_plant_case> {};

TEST_P(PlantedLockFile, IsNeverFollowedNorWritten) {
  const lock_plant_case& c = GetParam();
  const fs::path lock = home() / "PELCOR.LCK";
  const fs::path outside = root / "outside.txt";
  const std::string outside_bytes = "a file outside the home\n";
  write_file(outside, outside_bytes);
  fs::remove(lock);
  switch (c.plant) {
    case lock_plant::link_outside: fs::create_symlink(outside, lock); break;
    case lock_plant::hard_link_outside: fs::create_hard_link(outside, lock); break;
    case lock_plant::folder: fs::create_directory(lock); break;
    case lock_plant::pipe: ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); break;
    case lock_plant::read_only_file:
      write_file(lock, "");
      fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
  }
  const fs::file_type planted = fs::symlink_status(lock).type();
  write_file(source("hal.dll"), std::string(3000, 'p'));
  const std::string before = read_file(image());

  const int status = run(update_hal, machine_file());
  EXPECT_EQ(read_file(outside), outside_bytes);
  EXPECT_EQ(fs::symlink_status(lock).type(), planted) << "the lock file was replaced";
  if (c.refused) {
    EXPECT_EQ(status, 1) << last_output;
    EXPECT_NE(last_output.find("PELCOR.LCK is in the way of the run lock of C:\\DR"), std::string::npos)
        << last_output;
    EXPECT_NE(last_output.find("remove"), std::string::npos) << last_output;
    EXPECT_TRUE(read_file(image()) == before) << "a refused run changed the image";
  } else {
    EXPECT_EQ(status, 0) << last_output;
    EXPECT_FALSE(read_file(image()) == before);
  }
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Host, PlantedLockFile,
    ::testing::Values(lock_plant_case{"ASymbolicLinkOutside", lock_plant::link_outside, true},
                      lock_plant_case{"AHardLinkOutside", lock_plant::hard_link_outside, false},
                      lock_plant_case{"AFolder", lock_plant::folder, true},
                      lock_plant_case{"APipe", lock_plant::pipe, true},
                      lock_plant_case{"AReadOnlyFile", lock_plant::read_only_file, true}),
    [](const ::testing::TestParamInfo<lock_plant_case>& info) { return info.param.name; });

}  // namespace
