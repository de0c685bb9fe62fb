// The program as a person meets it on the demo machine: a run prints its
// result and what went wrong, not the library's messages (-v shows them, the
// log holds them always); a failure is told in a few lines with the log's
// place; --dry-run tells what a run would do and writes nothing; create and
// update answer one JSON document with --json; a mistyped command gets a
// suggestion; a description whose home is no folder stops the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::contains;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

// A run's two streams apart, and its exit status.
struct ran {
  // Stays -1 until pelcor() stores the real status, so a value that was never filled in matches
  // none of the statuses the tests expect (0 to 3).
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const { return lines_of(out); }
  std::vector<std::string> err_lines() const { return lines_of(err); }
};

// The tests stream a run into their expectations with this, so a failed one shows both streams at
// once; the cause is often in the stream that was not being compared.
std::ostream& operator<<(std::ostream& os, const ran& r) {
  return os << "exit status " << r.status << "\n--- standard output:\n" << r.out << "--- standard error:\n" << r.err;
}

// Every file under `folder` by its path there, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  // Folders get an entry too, with a fixed text in place of bytes, so that an empty folder made or
  // removed by a run shows up in differences(). Paths are relative to `folder`, which keeps the
  // keys equal between two snapshots.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
  return files;
}

// What differs between two sets of files: each path added, removed or changed.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  // The first pass finds what was removed or changed, the second only what is new, so no path is
  // told twice. With before {a:1, b:2} and after {b:3, c:4} the answer is "removed a", "changed
  // b", "added c"; two equal sets give an empty list.
  std::vector<std::string> told;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end()) told.push_back("removed " + path);
    else if (now->second != bytes) told.push_back("changed " + path);
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) told.push_back("added " + path);
  return told;
}

// Gives each test a fresh demo machine, made by the program under test itself, so a test may
// delete or change files in it freely. The helpers map the demo's folders to the drive paths used
// on the command lines.
class Person : public pelcor_test::TempFolderTest {
 protected:
  void SetUp() override {
    // The base goes first because the paths below are built on its root. The time variable must be
    // set before the first run: child processes inherit it, and with the clock fixed two separate
    // runs can give the same log and the same image byte for byte.
    TempFolderTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    const ran demo = pelcor("demo " + quote(demo_dir().string()));
    // A fatal failure here makes GoogleTest skip the test's body, so no test runs against a
    // half-made demo; TearDown() still runs.
    ASSERT_EQ(demo.status, 0) << demo;
  }
  // The variable belongs to the whole test process, so it is taken away again before other tests
  // run.
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempFolderTest::TearDown();
  }

  fs::path demo_dir() const { return root / "demo"; }
  // The demo's c folder plays drive C: and its d folder drive D:. What a command calls C:\DR is
  // this folder on the host, and D:\I386 is demo/d/I386.
  fs::path home() const { return demo_dir() / "c" / "DR"; }
  fs::path image() const { return home() / "KAVRY.ISO"; }
  // Already quoted for the shell; put it into a command as it is, without a second quote().
  std::string machine() const { return quote((demo_dir() / "machine.toml").string()); }
  std::string log_place() const { return "C:\\DR\\PELCOR.log (" + (home() / "PELCOR.log").string() + ")"; }

  // The program with these arguments (shell-quoted where needed), without the
  // caller's machine or library, its streams kept apart.
  ran pelcor(const std::string& args) const {
    // Both files lie beside the demo folder and not in it, so files_under(demo_dir()) does not
    // take them for something the run wrote. The next run overwrites them, which is why their text
    // is copied into the result at once.
    const fs::path out = root / "out.txt";
    const fs::path err = root / "err.txt";
    ran r;
    // `args` goes to the shell unquoted so that it splits into words; a Windows path in it needs
    // single quotes of its own or the shell eats its backslashes. Input comes from /dev/null, so a
    // run that tried to read would meet the end of the file and not wait at a terminal.
    r.status = run("env -u PELCOR_MACHINE -u PELCOR_LIBRARY " + quote(PELCOR_HOST_PATH) + " " + args + " </dev/null >" +
                   quote(out.string()) + " 2>" + quote(err.string()))
                   .status;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }
  // The machine option stands before `args`, so a caller can put further global options such as -v
  // or -q in front of the command word.
  ran on_machine(const std::string& args) const { return pelcor("--machine " + machine() + " " + args); }
};

// --- What a run prints ---------------------------------------------------------

// By default a run prints its result line alone: the library's messages go
// to the log only, and -v echoes them as they are logged. The log is the same
// either way, and so is the image.
struct said_case {
  const char* args;
  const char* result;
  const char* logged;  // one of the library's messages of the run
  // GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
  // failed case would be shown as the raw bytes of the struct.
  friend void PrintTo(const said_case& c, std::ostream* os) { *os << "pelcor " << c.args; }
};

class WhatARunSays : public Person, public ::testing::WithParamInterface<said_case> {};

TEST_P(WhatARunSays, ItsResultByDefaultAndTheLibrarysMessagesWithVerbose) {
  const said_case& c = GetParam();
  // The source of the update case. It is written for the other cases as well, so that the same
  // steps serve the whole table.
  write_file(demo_dir() / "c" / "NEW" / "HAL.DLL", std::string(5000, 'h'));
  const ran plain = on_machine(c.args);
  EXPECT_EQ(plain.status, 0) << plain;
  EXPECT_EQ(plain.out, std::string(c.result) + "\n") << plain;
  EXPECT_EQ(plain.err, "") << plain;
  // The quiet run's log and image are the reference that both verbose runs are compared with
  // below.
  const std::string log = read_file(home() / "PELCOR.log");
  EXPECT_TRUE(contains(log, c.logged)) << log;
  const std::string made = read_file(image());

  for (const char* verbose : {"-v", "--verbose"}) {
    // Makes the demo again so that the verbose run starts from the state the quiet one had.
    // Without this an update would work on an image that already holds the new HAL.DLL, and the
    // comparison of logs and images would mean nothing.
    ASSERT_EQ(pelcor("demo " + quote(demo_dir().string())).status, 0);
    write_file(demo_dir() / "c" / "NEW" / "HAL.DLL", std::string(5000, 'h'));
    const ran loud = on_machine(std::string(verbose) + " " + c.args);
    EXPECT_EQ(loud.status, 0) << loud;
    EXPECT_TRUE(contains(loud.out, c.logged)) << loud;
    EXPECT_TRUE(contains(loud.out, "DRcreate Image is executed.")) << loud;
    // Fatal, because back() on an empty vector is undefined. The result has to be the last line
    // even among the messages, so whoever reads the last line gets the same answer with and
    // without -v.
    ASSERT_FALSE(loud.out_lines().empty());
    EXPECT_EQ(loud.out_lines().back(), c.result) << loud;
    // Compared with == inside EXPECT_TRUE and not with EXPECT_EQ, which on a difference would
    // print both texts in full; for the image that is more than a megabyte of binary data.
    EXPECT_TRUE(read_file(home() / "PELCOR.log") == log) << "the log differs with " << verbose;
    EXPECT_TRUE(read_file(image()) == made) << "the image differs with " << verbose;
  }
}

// The number in a result line is no success flag by itself: 0 is a good answer for obdr and
// floppy, 3 for version and 1 for create, and the exit status is 0 in each of these cases.
INSTANTIATE_TEST_SUITE_P(
    Host, WhatARunSays,
    ::testing::Values(said_case{"create 'D:\\I386'", "CreateIsoImage: 1", "Successfully Created iso image file"},
                      said_case{"update 'C:\\NEW\\HAL.DLL'", "UpdateIsoImage: 1", "Updating the kavry.iso file with"},
                      said_case{"obdr", "IsOBDRDrivePresent: 0", "OBDR drive is NOT detected"},
                      said_case{"auto-update on", "SetAutoUpdateIso: 1", "Leaving SetAutoUpdateIso()"},
                      said_case{"floppy A", "ChangeNtFlpyBootSector: 0", "DRcreate Image is executed."},
                      said_case{"version 3", "GetZUZIVersion: 3", "DRcreate Image is executed."}));

// The demo and the README's first session each fit on one screen.
TEST_F(Person, TheDemoFitsOnOneScreen) {
  // SetUp() has already made a demo in this folder, so this run also shows that making it over an
  // existing one succeeds and stays as short.
  const ran demo = pelcor("demo " + quote(demo_dir().string()));
  EXPECT_EQ(demo.status, 0) << demo;
  EXPECT_LE(demo.out_lines().size() + demo.err_lines().size(), 24u) << demo;
  EXPECT_EQ(demo.err, "") << demo;
  // The result is the second line. at() throws where there are fewer lines, which GoogleTest
  // reports as a failure, while [] would read past the end.
  EXPECT_EQ(demo.out_lines().at(1), "CreateIsoImage: 1") << demo;
}

// --- A failure in a few lines ----------------------------------------------------

// A run that fails says its result, the reason (the messages of the step
// that failed, at most a screenful) and where the whole log is; an update of
// a file that is not there, or not in the image, says which in one line.
struct failure_case {
  // Becomes part of the test's name through the function at the end of the table, so it must be
  // unique there and made of letters, digits and underscores.
  const char* name;
  // Breaks the demo before the run; null where the command fails on the demo as it is. Being a
  // plain function pointer, it takes a lambda only if that captures nothing.
  void (*make)(const fs::path& demo);
  const char* args;
  const char* result;
  // The number of lines is compared as well, so a case has to list the whole of standard error and
  // not just the lines of interest.
  std::vector<std::string> told;  // standard error, each line whole or its start ending in "..."
  friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
};

class AFailure : public Person, public ::testing::WithParamInterface<failure_case> {};

TEST_P(AFailure, IsToldInAFewLines) {
  const failure_case& c = GetParam();
  if (c.make) c.make(demo_dir());
  // Read after `make`, so that only what the runs themselves do to the image counts.
  const std::string before = read_file(image());
  // Run with and without -q against the same expectations: the option must not hide a failure. The
  // second run uses the home the first one left, so a failure also has to be repeatable.
  for (const char* quiet : {"", "-q "}) {
    const ran r = on_machine(quiet + std::string(c.args));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, std::string(c.result) + "\n") << r;
    std::vector<std::string> told = r.err_lines();
    // The host path of the home differs from test to test, so it is replaced by a fixed word:
    // "(/tmp/x/demo/c/DR/PELCOR.log)" becomes "(<HOME>/PELCOR.log)". The test for the opening
    // bracket also ensures that find() has a hit to give to replace().
    for (std::string& line : told)
      if (contains(line, "(" + home().string())) line.replace(line.find(home().string()), home().string().size(), "<HOME>");
    // Fatal, since the loop uses one index for both lists.
    ASSERT_EQ(told.size(), c.told.size()) << r;
    for (std::size_t i = 0; i < told.size(); ++i) {
      const std::string& want = c.told[i];
      // The size is checked first because compare() throws when its start lies past the end, and
      // size() - 3 would wrap round for a shorter text. A told line shorter than the wanted start
      // simply compares unequal.
      if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
        EXPECT_EQ(told[i].substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << r;
      else
        EXPECT_EQ(told[i], want) << r;
    }
    EXPECT_TRUE(read_file(image()) == before) << "a failed run changed the image";
  }
}

// Holds the word the test puts in place of the home's host path, so the two spellings have to stay
// the same.
const std::string log_line = "pelcor: the whole log is C:\\DR\\PELCOR.log (<HOME>/PELCOR.log)";

// The three updates are explained in one line without the log's place; the other failures end with
// it. For floppy the result is an error code, 3 here as in the messages' [3], yet the exit status
// is 1 like that of the cases whose result is 0.
INSTANTIATE_TEST_SUITE_P(
    Host, AFailure,
    ::testing::Values(
        failure_case{"AnUpdateOfAFileThatIsNotThere", nullptr, "update 'C:\\DR\\NOPE.SYS'", "UpdateIsoImage: 0",
                     {"pelcor: update: C:\\DR\\NOPE.SYS is not there; the image is as it was"}},
        failure_case{"AnUpdateOfAFolder", nullptr, "update 'C:\\DR\\bootdisk'", "UpdateIsoImage: 0",
                     {"pelcor: update: C:\\DR\\bootdisk: source unusable (a folder, a pipe or a device); the image "
                      "is as it was"}},
        failure_case{"AnUpdateOfAFileNotInTheImage",
                     [](const fs::path& demo) { write_file(demo / "c" / "NEW" / "NOSUCH.SYS", "x"); },
                     "update 'C:\\NEW\\NOSUCH.SYS'", "UpdateIsoImage: 0",
                     {"pelcor: update: \\I386\\NOSUCH.SYS is not in C:\\DR\\KAVRY.ISO (an update replaces a file of "
                      "its \\I386); the image is as it was"}},
        failure_case{"ABuildWithoutItsBootImage",
                     [](const fs::path& demo) { fs::remove(demo / "c" / "DR" / "BOOTFLP.IMG"); }, "create 'D:\\I386'",
                     "CreateIsoImage: 0",
                     {"pelcor: create failed:", "  Enter parse_cfg()", "  parse_cfg: output file is KAVRY.ISO",
                      "  cfe: couldn't access file 'C:\\DR\\BOOTFLP.IMG'",
                      "  CreateIsoImage: the boot image C:\\DR\\BOOTFLP.IMG could not be entered, no image written.",
                      log_line}},
        failure_case{"AHomeWithoutATemplateList",
                     [](const fs::path& demo) { fs::remove(demo / "c" / "DR" / "ZVList.txt"); }, "create 'D:\\I386'",
                     "CreateIsoImage: 0",
                     {"pelcor: create failed: not a pelcor home: no ZVList.txt in C:\\DR...", log_line}},
        failure_case{"AFloppyThatIsNotThere", nullptr, "floppy B", "ChangeNtFlpyBootSector: 3",
                     {"pelcor: floppy failed:", "  IsNTSetupDisk1() : Could not open file [B:\\disk101]. Error : [3]",
                      "  ChangeNtFlpyBootSector : IsNTSetupDisk1() failed with error : [3]", log_line}}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// --- --dry-run ------------------------------------------------------------------

// A dry run tells what the run would do and writes nothing in the home (no
// setup information edit, no snapshot, no build list, no log, no image);
// exit status 0, or 1 where the run would leave lines out or fail.
struct dry_case {
  const char* name;
  void (*make)(const fs::path& demo);
  const char* args;
  int status;
  // Unlike the told lines of a failure, these need only be among the output; further lines and
  // another order are accepted.
  std::vector<std::string> shown;  // lines of standard output it must hold (a start ending in "...")
  friend void PrintTo(const dry_case& c, std::ostream* os) { *os << c.name; }
};

class DryRun : public Person, public ::testing::WithParamInterface<dry_case> {};

// rfind() with position 0 can match at the beginning of the line only, which makes it a test for a
// prefix. A wanted text of just "..." is too short to count as a start and is compared as it
// stands.
bool holds_line(const std::vector<std::string>& lines, const std::string& want) {
  const bool start = want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0;
  for (const std::string& line : lines)
    if (start ? line.rfind(want.substr(0, want.size() - 3), 0) == 0 : line == want) return true;
  return false;
}

TEST_P(DryRun, TellsWhatTheRunWouldDoAndWritesNothing) {
  const dry_case& c = GetParam();
  if (c.make) c.make(demo_dir());
  // Taken after `make` and over both drives, so a dry run that touched the source folder would be
  // noticed as well as one that wrote in the home.
  const std::map<std::string, std::string> before = files_under(demo_dir());
  const ran r = on_machine(c.args);
  EXPECT_EQ(r.status, c.status) << r;
  for (const std::string& want : c.shown) EXPECT_TRUE(holds_line(r.out_lines(), want)) << want << "\n" << r;
  // Comparing the list of differences with an empty one makes a failure name the paths concerned
  // and not print the files' bytes.
  EXPECT_EQ(differences(before, files_under(demo_dir())), std::vector<std::string>{}) << r;
}

// The size is chosen for the sector count: 10000 bytes need 5 sectors of 2048 and the demo's 39
// bytes need 1, hence the "4 sectors more" expected below.
void grow_kernel(const fs::path& demo) { write_file(demo / "c" / "NEW" / "NTOSKRNL.EXE", std::string(10000, 'K')); }
// 39 is the size of the demo's own NTOSKRNL.EXE, so the sector count stays as it was; if the
// demo's file changes its size, this number and the expected lines must follow.
void same_size_kernel(const fs::path& demo) { write_file(demo / "c" / "NEW" / "NTOSKRNL.EXE", std::string(39, 'K')); }
void lose_hal(const fs::path& demo) { fs::remove(demo / "d" / "I386" / "hal.dll"); }
void change_hal(const fs::path& demo) { write_file(demo / "d" / "I386" / "hal.dll", std::string(3000, 'H')); }

// The exit status tells whether the planned run would be complete: a missing hal.dll gives 1 for
// create and refresh alike, while a missing image gives 0, because refresh would then build a new
// one. The current image needs no preparation, as the demo has just built it.
INSTANTIATE_TEST_SUITE_P(
    Host, DryRun,
    ::testing::Values(
        dry_case{"ABuild", nullptr, "create --dry-run 'D:\\I386'", 0,
                 {"file              \\I386\\NTOSKRNL.EXE  D:\\I386\\NTOSKRNL.EXE  39 bytes",
                  "file              \\BOOTFLP.IMG  C:\\DR\\BOOTFLP.IMG  1474560 bytes",
                  "C:\\DR\\KAVRY.ISO: a build would write ..."}},
        dry_case{"ABuildThatLeavesALineOut", lose_hal, "create --dry-run 'D:\\I386'", 1,
                 {"left out          file=D:\\I386\\hal.dll,\\I386: source missing",
                  "C:\\DR\\KAVRY.ISO: a build would write ..."}},
        dry_case{"AnUpdateThatGrows", grow_kernel, "update --dry-run 'C:\\NEW\\NTOSKRNL.EXE'", 0,
                 {"update: C:\\NEW\\NTOSKRNL.EXE would replace \\I386\\NTOSKRNL.EXE of C:\\DR\\KAVRY.ISO: 10000 bytes "
                  "for 39, 4 sectors more, and everything behind it moves on; nothing was written"}},
        dry_case{"AnUpdateInPlace", same_size_kernel, "update --dry-run 'C:\\NEW\\NTOSKRNL.EXE'", 0,
                 {"update: C:\\NEW\\NTOSKRNL.EXE would replace \\I386\\NTOSKRNL.EXE of C:\\DR\\KAVRY.ISO: 39 bytes for "
                  "39, in place; nothing was written"}},
        dry_case{"AnUpdateOfAFileThatIsNotThere", nullptr, "update --dry-run 'C:\\DR\\NOPE.SYS'", 1,
                 {"update: C:\\DR\\NOPE.SYS is not there; nothing would change"}},
        dry_case{"ARefreshInPlace", change_hal, "refresh --dry-run 'D:\\I386'", 0,
                 {"changed           \\I386\\HAL.DLL  D:\\I386\\HAL.DLL  (refresh)",
                  "refresh: would bring 1 file in, in place; nothing was written"}},
        dry_case{"ARefreshThatBuilds", [](const fs::path& demo) { fs::remove(demo / "c" / "DR" / "KAVRY.ISO"); },
                 "refresh --dry-run 'D:\\I386'", 0, {"refresh: would run a full build, as create makes it; nothing was written"}},
        dry_case{"ARefreshOfACurrentImage", nullptr, "refresh --dry-run 'D:\\I386'", 0,
                 {"refresh: nothing to do, the image is current"}},
        dry_case{"ARefreshThatLeavesALineOut", lose_hal, "refresh --dry-run 'D:\\I386'", 1,
                 {"left out          file=D:\\I386\\hal.dll,\\I386: source missing  (fix the home)"}}),
    [](const ::testing::TestParamInfo<dry_case>& info) { return std::string(info.param.name); });

// --- --json of create, update and ls ---------------------------------------------

TEST_F(Person, CreateAndUpdateAnswerOneJsonDocument) {
  ran r = on_machine("create --json 'D:\\I386'");
  EXPECT_EQ(r.status, 0) << r;
  // parse() throws on text before or after the document, so this also proves that no result line
  // or message is mixed into standard output.
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["command"], "create");
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["success"], true);
  EXPECT_EQ(doc["image"], "C:\\DR\\KAVRY.ISO");
  EXPECT_EQ(doc["size"], fs::file_size(image()));
  // Empty lists must be present as []. A key that is absent would read as null here, and null is
  // not equal to an empty array.
  EXPECT_EQ(doc["left_out"], nlohmann::json::array());
  EXPECT_EQ(doc["boot_chain"], nlohmann::json::array()) << doc;

  // Without the HAL the new image would not start setup: the image in place
  // stays, and the document says why.
  lose_hal(demo_dir());
  r = on_machine("create --json 'D:\\I386'");
  EXPECT_EQ(r.status, 1) << r;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["success"], false);
  EXPECT_TRUE(contains(doc["reason"].dump(), "would not boot")) << doc;
  // Fatal before the first element is read. The "line" expected next is the list's entry as
  // written, source and target folder together, and not just the missing file's name.
  ASSERT_EQ(doc["left_out"].size(), 1u) << doc;
  EXPECT_EQ(doc["left_out"][0]["line"], "file=D:\\I386\\hal.dll,\\I386");
  EXPECT_EQ(doc["left_out"][0]["reason"], "source missing");

  // The steps of this test build on one another: the refused create left the first image in place,
  // so the update still has a kernel to replace although the HAL's source is gone.
  grow_kernel(demo_dir());
  r = on_machine("update --json 'C:\\NEW\\NTOSKRNL.EXE'");
  EXPECT_EQ(r.status, 0) << r;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["command"], "update");
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["size"], fs::file_size(image()));

  r = on_machine("update --json 'C:\\DR\\NOPE.SYS'");
  EXPECT_EQ(r.status, 1) << r;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["result"], 0);
  EXPECT_EQ(doc["success"], false);
  EXPECT_EQ(doc["reason"], nlohmann::json::array({"C:\\DR\\NOPE.SYS is not there"}));
  EXPECT_EQ(doc["log"], "C:\\DR\\PELCOR.log");

  // hal.dll is still missing from the steps above, which is why this dry run exits with 1 and has
  // one line left out.
  r = on_machine("create --dry-run --json 'D:\\I386'");
  EXPECT_EQ(r.status, 1) << r;
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["left_out"].size(), 1u) << doc;
  // A lower bound and no exact count, so the demo can gain files without breaking the test.
  EXPECT_GT(doc["files"].size(), 20u) << doc;
}

// The size a dry run tells is the size the build then writes (with a setup
// information file the build's preparation leaves as it is).
TEST_F(Person, ADryRunTellsTheSizeTheBuildWrites) {
  write_file(home() / "txtsetup.sif",
             "[SourceDisksNames]\r\n1 = \"setup\",cdtag.1,,\\I386\r\n[SourceDisksFiles]\r\nntoskrnl.exe = 1,,,,,,3_,2,0,0\r\n");
  const ran dry = on_machine("create --dry-run --json 'D:\\I386'");
  ASSERT_EQ(dry.status, 0) << dry;
  const nlohmann::json doc = nlohmann::json::parse(dry.out);
  // The build comes after the dry run, whose size is then held against the file really written.
  ASSERT_EQ(on_machine("create 'D:\\I386'").status, 0);
  EXPECT_EQ(doc["size"], fs::file_size(image())) << doc;
  const ran said = on_machine("create --dry-run 'D:\\I386'");
  // The text output counts sectors where the JSON counts bytes: an image of 4096000 bytes would be
  // told as 2000 sectors.
  const std::string sectors = std::to_string(fs::file_size(image()) / 2048);
  EXPECT_TRUE(holds_line(said.out_lines(), "C:\\DR\\KAVRY.ISO: a build would write " + sectors + " sectors (...")) << said;
}

TEST_F(Person, LsJsonOfAFileThatIsNoImageHoldsItsFindings) {
  // 40 sectors, so that sector 16, where ISO 9660 places the first volume descriptor, exists
  // (bytes 32768 to 34815) and the finding is about its content, not about a file that is too
  // short.
  write_file(root / "zero.iso", std::string(40 * 2048, '\0'));
  const ran r = pelcor("ls --json " + quote((root / "zero.iso").string()));
  EXPECT_EQ(r.status, 1) << r;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["image"], (root / "zero.iso").string());
  ASSERT_EQ(doc["findings"].size(), 1u) << doc;
  EXPECT_TRUE(contains(doc["findings"][0].get<std::string>(), "sector 16 is not a primary volume descriptor")) << doc;
  EXPECT_EQ(doc["entries"], nlohmann::json::array());
}

// --- Words ------------------------------------------------------------------------

TEST_F(Person, AMistypedCommandGetsASuggestion) {
  // Two of the words have neighbouring letters swapped and two lack a letter. An unknown command
  // exits with 2, unlike the 1 of a run that failed.
  for (const auto& [typed, meant] : std::vector<std::pair<std::string, std::string>>{
           {"stauts", "status"}, {"craete", "create"}, {"refesh", "refresh"}, {"chek", "check"}}) {
    const ran r = pelcor(typed + " x");
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(contains(r.err, "unknown command '" + typed + "'; did you mean " + meant + "?")) << r;
  }
  // Resembles no command, so a guess would only mislead.
  const ran far = pelcor("frobnicate");
  EXPECT_FALSE(contains(far.err, "did you mean")) << far;
}

TEST_F(Person, ADescriptionWhoseHomeIsNoFolderStopsTheProgram) {
  const std::string described = read_file(demo_dir() / "machine.toml");
  std::string wrong = described;
  const std::size_t at = wrong.find("home = 'C:\\DR'");
  ASSERT_NE(at, std::string::npos) << wrong;
  // 14 is the length of the text searched for, in which the escaped backslash counts as one
  // character. The new text is one character longer but has no line break, so the line numbers
  // stay as they were.
  wrong.replace(at, 14, "home = 'C:\\DRR'");
  const std::string line = std::to_string(std::count(wrong.begin(), wrong.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
  write_file(demo_dir() / "wrong.toml", wrong);
  // Taken once wrong.toml is written, or that file itself would be told as added.
  const std::map<std::string, std::string> before = files_under(demo_dir());
  // Commands that only look and commands that write are to stop alike, before any result line is
  // printed.
  for (const char* command : {"obdr", "create 'D:\\I386'", "status 'D:\\I386'", "update 'C:\\DR\\drinfo.txt'"}) {
    const ran r = pelcor("--machine " + quote((demo_dir() / "wrong.toml").string()) + " " + command);
    EXPECT_EQ(r.status, 2) << command << "\n" << r;
    EXPECT_TRUE(contains(r.err, (demo_dir() / "wrong.toml").string() + ":" + line + ": the home 'C:\\DRR' does not exist"))
        << r;
    EXPECT_FALSE(contains(r.err, "WriteFile")) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  EXPECT_EQ(differences(before, files_under(demo_dir())), std::vector<std::string>{});
}

TEST_F(Person, AnEmptyHomeAndAHomeWithoutAnImageSayWhatToDo) {
  fs::create_directories(root / "empty");
  // No machine description is given here, so the message has to name the folder by its host path;
  // the check for a backslash below catches a path joined in the Windows manner.
  ran r = pelcor("--home " + quote((root / "empty").string()) + " status 'D:\\I386'");
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_TRUE(contains(r.err, "not a pelcor home: no ZVList.txt in " + (root / "empty").string())) << r;
  EXPECT_FALSE(contains(r.err, "\\ZVList.txt")) << r;

  // This home is complete but for its image, which counts as a finding and not as an unusable
  // home: exit status 1 and a line on standard output, where the empty home gave 3 and a message
  // on standard error.
  fs::remove(image());
  r = on_machine("status 'D:\\I386'");
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "C:\\DR\\KAVRY.ISO: no image yet: pelcor create makes one\n") << r;
  r = on_machine("status --json 'D:\\I386'");
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["findings"].size(), 1u) << doc;
  EXPECT_EQ(doc["findings"][0]["kind"], "image");
  EXPECT_EQ(doc["findings"][0]["state"], "no image yet: pelcor create makes one");
}

}  // namespace
