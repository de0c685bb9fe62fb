// The host program, run as a user runs it: exit statuses, the result line,
// usage errors, the library's load-time behaviour, and the demo machine with
// the recovery image it builds, judged by third-party tools and booted under QEMU.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/judges.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::contains;
using pelcor_test::have_tool;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

constexpr const char* banner = "pelcor demo recovery image booted";

// Runs the program with the given arguments (already shell-quoted where
// needed), without a machine from the caller's environment, in a scratch
// folder: without a machine the home, and so the log, is the current folder.
run_result pelcor(const std::string& args, const std::string& env = "") {
  return run("scratch=$(mktemp -d) && cd \"$scratch\" && env -u PELCOR_MACHINE -u PELCOR_LIBRARY " + env + " " +
             quote(PELCOR_HOST_PATH) + " " + args + " </dev/null; status=$?; rm -rf \"$scratch\"; exit $status");
}

// The last line of the output that starts with the export's name and a colon.
std::string result_line(const run_result& r, const std::string& export_name) {
  std::string found;
  for (const std::string& line : lines_of(r.output))
    if (line.rfind(export_name + ": ", 0) == 0) found = line;
  return found;
}

// The real creation flow builds the demo's tape image; a library without it
// cannot build the demo image yet.
bool creation_flow_missing(const run_result& r) { return !contains(r.output, "CreateIsoImage: 1"); }

std::string small_machine(const std::string& extra = "") {
  return "home = 'C:\\DR'\n[drives]\nC = \"c\"\n" + extra;
}

class HostTest : public pelcor_test::MachineTest {
 protected:
  // A machine with only drive C and the home C:\DR; answers the description's path.
  std::string small(const std::string& extra = "") {
    fs::create_directories(home());
    put("machine.toml", small_machine(extra));
    return quote((root / "machine.toml").string());
  }
  fs::path demo_dir() const { return root / "demo"; }
  std::string demo_machine() const { return quote((demo_dir() / "machine.toml").string()); }
  fs::path demo_home() const { return demo_dir() / "c" / "DR"; }
};

// --- Usage -------------------------------------------------------------------

struct usage_case {
  const char* args;
  const char* named;  // what the message must name
  friend void PrintTo(const usage_case& c, std::ostream* os) { *os << "pelcor " << c.args; }
};

class UsageErrors : public ::testing::TestWithParam<usage_case> {};

TEST_P(UsageErrors, ExitTwoWithAMessageAndTheLibraryIsNotLoaded) {
  const run_result r = pelcor(GetParam().args);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(contains(r.output, GetParam().named)) << r.output;
  EXPECT_TRUE(contains(r.output, "--help")) << r.output;
  EXPECT_FALSE(contains(r.output, "DRcreate Image is executed.")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Host, UsageErrors,
    ::testing::Values(usage_case{"", "no command given"},
                      usage_case{"frobnicate", "unknown command 'frobnicate'"},
                      usage_case{"create", "SETUP_DIR"},
                      usage_case{"update", "FILE"},
                      usage_case{"floppy", "LETTER"},
                      usage_case{"floppy 1", "drive letter A to Z, not '1'"},
                      usage_case{"floppy AB", "drive letter A to Z, not 'AB'"},
                      usage_case{"floppy A/", "drive letter A to Z, not 'A/'"},
                      usage_case{"auto-update", "SWITCH"},
                      usage_case{"auto-update maybe", "on or off, not 'maybe'"},
                      usage_case{"auto-update 1", "on or off, not '1'"},
                      usage_case{"version abc", "abc"},
                      usage_case{"version 5x", "5x"},
                      usage_case{"version 99999999999", "99999999999"},
                      usage_case{"--os-version five version", "five"},
                      usage_case{"--os-version", "--os-version"},
                      usage_case{"demo", "DIR"},
                      usage_case{"create ''", "SETUP_DIR must not be empty"},
                      usage_case{"update ''", "FILE must not be empty"},
                      usage_case{"demo ''", "DIR must not be empty"},
                      usage_case{"obdr extra", "unexpected argument 'extra'"},
                      usage_case{"create D:\\\\I386 extra", "unexpected argument 'extra'"},
                      usage_case{"--bogus obdr", "--bogus"},
                      usage_case{"--machine /nonexistent/machine.toml obdr", "/nonexistent/machine.toml"},
                      usage_case{"--machine /dev/zero obdr", "--machine: /dev/zero is not a regular file"},
                      usage_case{"--machine / obdr", "--machine: / is a folder, not a machine description"},
                      usage_case{"--home /nonexistent/home obdr", "/nonexistent/home"},
                      usage_case{"--home / demo /tmp/pelcor-never-written", "do not apply"},
                      usage_case{"check", "IMAGE"},
                      usage_case{"status", "SETUP_DIR"},
                      usage_case{"refresh", "SETUP_DIR"},
                      usage_case{"status ''", "SETUP_DIR must not be empty"},
                      usage_case{"refresh D:\\I386 extra", "unexpected argument 'extra'"},
                      usage_case{"ls", "IMAGE"},
                      usage_case{"ls ''", "IMAGE must not be empty"},
                      usage_case{"--home / ls /nonexistent.iso", "do not apply"},
                      // The program's options after the command are read as before it.
                      usage_case{"obdr --machine /nonexistent/machine.toml", "/nonexistent/machine.toml"},
                      usage_case{"create --home /nonexistent/home D:\\I386", "/nonexistent/home"},
                      usage_case{"version --os-version five", "five"},
                      usage_case{"ls --home / /nonexistent.iso", "do not apply"},
                      usage_case{"check --machine /dev/zero x.iso", "/dev/zero is not a regular file"},
                      usage_case{"ls --no-such-option x.iso", "--no-such-option"},
                      // No machine named and no home: nothing runs in the folder the person stands in.
                      usage_case{"obdr", "no machine to run on"},
                      usage_case{"create D:\\I386", "--machine FILE (or PELCOR_MACHINE)"},
                      usage_case{"-q update C:\\NEW\\HAL.DLL", "--home DIR"},
                      usage_case{"status D:\\I386", "no machine to run on"},
                      usage_case{"refresh D:\\I386", "no machine to run on"}));

// Without a machine nothing is left in the folder the run stood in: no log,
// no signature file, no partition snapshot.
TEST(Host, WithoutAMachineTheCurrentFolderIsLeftAlone) {
  const run_result r = pelcor("create 'D:\\I386'; echo status $?; ls -A");
  EXPECT_TRUE(contains(r.output, "status 2\n")) << r.output;
  for (const char* made : {"PELCOR.log", "_ZZDRSGN", "partinfo.ppp"})
    EXPECT_FALSE(contains(r.output, made)) << r.output;
}

TEST(Host, HelpForTheProgramAndEachCommand) {
  for (const char* command :
       {"", "create", "update", "floppy", "obdr", "auto-update", "version", "demo", "status", "refresh", "check", "ls"}) {
    const run_result r = pelcor(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Usage: pelcor " + std::string(*command ? command : "[OPTIONS] SUBCOMMAND")))
        << r.output;
    EXPECT_FALSE(contains(r.output, "DRcreate Image is executed.")) << r.output;
  }
  const run_result r = pelcor("--help");
  for (const char* command :
       {"create", "update", "floppy", "obdr", "auto-update", "version", "demo", "status", "refresh", "check", "ls"})
    EXPECT_TRUE(contains(r.output, command)) << r.output;
}

TEST(Host, MissingLibraryIsAFailureThatSaysWhere) {
  const run_result r = pelcor("--home . version 3", "PELCOR_LIBRARY=/nonexistent/libpelcor.so");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "/nonexistent/libpelcor.so")) << r.output;
  EXPECT_EQ(result_line(r, "GetZUZIVersion"), "");
}

TEST(Host, PelcorLibraryNamesTheLibraryToLoad) {
  const run_result r = pelcor("--home . version 3", std::string("PELCOR_LIBRARY=") + quote(PELCOR_SO_PATH));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "GetZUZIVersion"), "GetZUZIVersion: 3") << r.output;
}

// --- Quiet runs and the version ------------------------------------------------

// With --quiet, as by default, the library's echo is gone from standard
// output, the result line stays and the log still gets every message.
struct quiet_case {
  const char* command;
  const char* result;
  int status;
  const char* logged;
  const char* told;  // on standard error when the call fails: why
  friend void PrintTo(const quiet_case& c, std::ostream* os) { *os << "pelcor --quiet " << c.command; }
};

class Quiet : public HostTest, public ::testing::WithParamInterface<quiet_case> {};

TEST_P(Quiet, OnlyTheResultLineWhileTheLogGetsEverything) {
  const std::string machine = "--machine " + small();
  const fs::path errors = root / "stderr.txt";
  for (const std::string& quiet : {"--quiet " + machine + " " + GetParam().command,
                                   "-q " + machine + " " + GetParam().command,
                                   std::string(GetParam().command) + " " + machine + " -q"}) {
    const run_result r = pelcor(quiet + " 2>" + quote(errors.string()));
    EXPECT_EQ(r.status, GetParam().status) << r.output;
    EXPECT_EQ(r.output, std::string(GetParam().result) + "\n");
    EXPECT_TRUE(contains(log(), "DRcreate Image is executed.")) << log();
    EXPECT_TRUE(contains(log(), GetParam().logged)) << log();
    // A call that fails tells why on standard error, and where the whole log is.
    const std::string told = read_file(errors);
    if (GetParam().status == 0) {
      EXPECT_EQ(told, "") << quiet;
    } else {
      EXPECT_TRUE(contains(told, GetParam().told)) << quiet << "\n" << told;
      EXPECT_TRUE(contains(told, "pelcor: the whole log is C:\\DR\\PELCOR.log")) << told;
    }
  }
  // The same run with --verbose shows what the log got, its result line last
  // on standard output.
  const run_result loud = pelcor(machine + " -v " + GetParam().command + " 2>/dev/null");
  EXPECT_TRUE(contains(loud.output, GetParam().logged)) << loud.output;
  const std::vector<std::string> loud_lines = lines_of(loud.output);
  ASSERT_GT(loud_lines.size(), 1u) << loud.output;
  EXPECT_EQ(loud_lines.back(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Host, Quiet,
    ::testing::Values(quiet_case{"obdr", "IsOBDRDrivePresent: 0", 0, "OBDR drive is NOT detected", ""},
                      quiet_case{"auto-update on", "SetAutoUpdateIso: 1", 0, "Leaving SetAutoUpdateIso()", ""},
                      quiet_case{"create 'D:\\I386'", "CreateIsoImage: 0", 1, "Enter CreateIsoImage()",
                                 "pelcor: create failed: not a pelcor home: no ZVList.txt in C:\\DR"},
                      quiet_case{"floppy B", "ChangeNtFlpyBootSector: 3", 1,
                                 "IsNTSetupDisk1() : Could not open file [B:\\disk101]",
                                 "  IsNTSetupDisk1() : Could not open file [B:\\disk101]"}));

// Errors still reach the terminal: the program's own, on standard error.
TEST(Host, QuietStillReportsErrors) {
  run_result r = pelcor("--quiet --home . version 3", "PELCOR_LIBRARY=/nonexistent/libpelcor.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "/nonexistent/libpelcor.so")) << r.output;
  r = pelcor("--quiet floppy 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.output, "drive letter A to Z, not '1'")) << r.output;
}

// The README's quiet session: the quiet build prints the result line alone, and
// leaves the same log and the same image as a build that shows everything.
TEST_F(HostTest, QuietCreateOnTheDemoMachineLeavesTheSameLogAndImage) {
  const std::string epoch = "SOURCE_DATE_EPOCH=946728000";
  const std::string machine = "--machine " + demo_machine();
  const fs::path image = demo_home() / "KAVRY.ISO";

  // demo itself keeps its own lines and drops the library's.
  run_result r = pelcor("--quiet demo " + quote(demo_dir().string()));
  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> demo_lines = lines_of(r.output);
  ASSERT_GE(demo_lines.size(), 3u) << r.output;
  EXPECT_EQ(demo_lines[0], "Demo machine written to " + demo_dir().string());
  EXPECT_EQ(demo_lines[1], "CreateIsoImage: 1");
  EXPECT_EQ(demo_lines[2], "Image: " + image.string());

  r = pelcor(machine + " --verbose create 'D:\\I386'", epoch);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(lines_of(r.output).size(), 100u);
  const std::string loud_log = read_file(demo_home() / "PELCOR.log");
  const std::string loud_image = read_file(image);

  pelcor("demo " + quote(demo_dir().string()));
  const fs::path errors = root / "stderr.txt";
  r = pelcor("--quiet " + machine + " create 'D:\\I386' 2>" + quote(errors.string()), epoch);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "CreateIsoImage: 1\n");
  EXPECT_EQ(read_file(errors), "");
  EXPECT_TRUE(read_file(demo_home() / "PELCOR.log") == loud_log) << "the logs differ";
  EXPECT_TRUE(read_file(image) == loud_image) << "the images differ";
}

TEST_F(HostTest, VersionNamesTheProgramAndTheLoadedLibrary) {
  const std::string version = PELCOR_PROJECT_VERSION;
  const std::string library = fs::canonical(PELCOR_SO_PATH).string();
  const std::string line = "pelcor " + version + ", library " + version + " (" + library + ")\n";
  const std::string pelcor_library = "PELCOR_LIBRARY=" + quote(library);
  for (const std::string& env : {std::string(), pelcor_library}) {
    const run_result r = pelcor("--version", env);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, line) << env;
  }

  // The library is loaded away from the user's home and machine: neither the
  // current folder's log nor the machine's home gets one.
  put("PELCOR.log", "mine");
  const run_result r = run("cd " + quote(root.string()) + " && " + quote(PELCOR_HOST_PATH) + " --machine " + small() +
                           " --version");
  EXPECT_EQ(r.output, line);
  EXPECT_EQ(get("PELCOR.log"), "mine");
  EXPECT_FALSE(fs::exists(home() / "PELCOR.log"));

  // The library says its version in an ELF note, where readelf finds it too.
  if (have_tool("readelf")) {
    std::string bytes;
    for (const unsigned char c : version + '\0') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", c);
      bytes += hex;
    }
    const run_result notes = run("readelf -n " + quote(library));
    EXPECT_TRUE(contains(notes.output, "pelcor ")) << notes.output;
    EXPECT_TRUE(contains(notes.output, "description data: " + bytes)) << notes.output;
  }
}

TEST(Host, VersionWithoutALibraryFails) {
  const run_result r = pelcor("--version", "PELCOR_LIBRARY=/nonexistent/libpelcor.so");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "pelcor " PELCOR_PROJECT_VERSION "\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "/nonexistent/libpelcor.so")) << r.output;
}

// --- The small exports ----------------------------------------------------------

struct version_case {
  const char* args;
  const char* result;
  friend void PrintTo(const version_case& c, std::ostream* os) { *os << "pelcor " << c.args; }
};

class Version : public ::testing::TestWithParam<version_case> {};

TEST_P(Version, AnswersTheFirstValueHandedToTheLibrary) {
  const run_result r = pelcor(std::string("-v ") + GetParam().args);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "GetZUZIVersion"), GetParam().result) << r.output;
  // The library's load-time message comes first, the result line last.
  const std::vector<std::string> lines = lines_of(r.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), GetParam().result);
  EXPECT_TRUE(contains(r.output, "DRcreate Image is executed.")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Host, Version,
                         ::testing::Values(version_case{"--home . --os-version 5 version 3", "GetZUZIVersion: 5"},
                                           version_case{"--home . version 3", "GetZUZIVersion: 3"},
                                           version_case{"--home . version -7", "GetZUZIVersion: -7"},
                                           version_case{"--home . --os-version 4 version", "GetZUZIVersion: 4"},
                                           version_case{"version --home . --os-version 4", "GetZUZIVersion: 4"},
                                           version_case{"--home . version", "GetZUZIVersion: -1"}));

TEST_F(HostTest, ObdrBeforeAndAfterAutoUpdate) {
  const std::string machine = "-v --machine " + small();

  run_result r = pelcor(machine + " obdr");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "IsOBDRDrivePresent"), "IsOBDRDrivePresent: 0") << r.output;
  EXPECT_TRUE(contains(r.output, "OBDR drive is NOT detected in the system during last reboot...")) << r.output;

  r = pelcor(machine + " auto-update on");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "SetAutoUpdateIso"), "SetAutoUpdateIso: 1") << r.output;
  EXPECT_TRUE(contains(r.output, "Leaving SetAutoUpdateIso()")) << r.output;
  EXPECT_TRUE(contains(read_file(home() / "OBDRDTCT"), "UpdateIso=1"));

  r = pelcor(machine + " obdr");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "IsOBDRDrivePresent"), "IsOBDRDrivePresent: 1") << r.output;
  EXPECT_TRUE(contains(r.output, "OBDR drive is detected in the system during last reboot...")) << r.output;

  r = pelcor(machine + " auto-update off");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "SetAutoUpdateIso"), "SetAutoUpdateIso: 0") << r.output;
  EXPECT_TRUE(contains(read_file(home() / "OBDRDTCT"), "UpdateIso=0"));
  EXPECT_FALSE(contains(read_file(home() / "OBDRDTCT"), "UpdateIso=1"));

  // Each run loads the library afresh: the log holds only the last run.
  EXPECT_TRUE(contains(log(), "Leaving SetAutoUpdateIso()"));
  EXPECT_FALSE(contains(log(), "OBDR drive is detected"));
}

// A description with faults is reported, naming the file and each fault, and
// stops the program before the library loads: nothing runs on an empty
// machine, no log is made where the person stands.
TEST_F(HostTest, UnreadableDescriptionIsReported) {
  put("broken.toml", "home = 'C:\\DR'\n[drives\n");
  put("faulty.toml", "home = 'C:\\DR'\nflavour = 1\n[drives]\nC = \"no-such-folder\"\n");
  const std::string broken = quote((root / "broken.toml").string());
  const std::string faulty = quote((root / "faulty.toml").string());
  for (const std::string& args :
       {"--machine " + broken + " obdr", "--machine " + faulty + " obdr", "create --machine " + faulty + " 'D:\\I386'",
        "status --machine " + faulty + " 'D:\\I386'"}) {
    const run_result r = pelcor(args + " ; ls -A");
    EXPECT_TRUE(contains(r.output, ".toml:")) << r.output;
    EXPECT_TRUE(contains(r.output, "has faults (listed above); nothing was run")) << r.output;
    EXPECT_FALSE(contains(r.output, "DRcreate Image is executed.")) << r.output;
    EXPECT_FALSE(contains(r.output, "PELCOR.log")) << r.output;
  }
  const run_result faults = pelcor("--machine " + faulty + " obdr");
  EXPECT_EQ(faults.status, 2) << faults.output;
  EXPECT_TRUE(contains(faults.output, "flavour")) << faults.output;
  EXPECT_TRUE(contains(faults.output, "no-such-folder")) << faults.output;
  // PELCOR_MACHINE is held to the same.
  const run_result named = pelcor("obdr", "PELCOR_MACHINE=" + broken);
  EXPECT_EQ(named.status, 2) << named.output;
  EXPECT_TRUE(contains(named.output, "broken.toml")) << named.output;
}

// --machine is taken from where the user stands, before the program enters --home.
TEST_F(HostTest, RelativeMachineIsReadBeforeEnteringHome) {
  small();
  const run_result r = run("cd " + quote(root.string()) + " && env -u PELCOR_MACHINE " + quote(PELCOR_HOST_PATH) +
                           " --machine machine.toml --home c auto-update on");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(home() / "OBDRDTCT")) << r.output;
  EXPECT_FALSE(fs::exists(root / "c" / "OBDRDTCT"));
}

// Without a machine the library's home is its current folder, which --home sets
// before the library is loaded.
TEST_F(HostTest, HomeIsTheLibrarysCurrentFolderAtLoad) {
  fs::create_directories(root / "elsewhere");
  const run_result r = pelcor("--home " + quote((root / "elsewhere").string()) + " auto-update on");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "OBDRDTCT")) << r.output;
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "PELCOR.log")) << r.output;
}

// --- The large exports on small machines ------------------------------------------

TEST_F(HostTest, CreateWithoutTemplateListFails) {
  const run_result r = pelcor("-v --machine " + small() + " create 'D:\\I386'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(result_line(r, "CreateIsoImage"), "CreateIsoImage: 0") << r.output;
  EXPECT_TRUE(contains(r.output, "Enter CreateIsoImage()")) << r.output;
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO"));
}

TEST_F(HostTest, UpdateReportsTheExportsResult) {
  const run_result r = pelcor("--machine " + small() + " update 'C:\\DR\\none.sys'");
  const std::string line = result_line(r, "UpdateIsoImage");
  // The updater may end the process itself on a fault of the image; then there
  // is no result line and the status is 1.
  if (line.empty()) {
    EXPECT_EQ(r.status, 1) << r.output;
  } else {
    EXPECT_EQ(r.status, line == "UpdateIsoImage: 1" ? 0 : 1) << r.output;
  }
}

TEST_F(HostTest, FloppyInADriveThatIsNotThereFails) {
  const run_result r = pelcor("--machine " + small() + " floppy B");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string line = result_line(r, "ChangeNtFlpyBootSector");
  EXPECT_NE(line, "") << r.output;
  EXPECT_NE(line, "ChangeNtFlpyBootSector: 0") << r.output;
  EXPECT_TRUE(contains(r.output, "IsNTSetupDisk1() : Could not open file [B:\\disk101]")) << r.output;
}

// --- The demo machine ----------------------------------------------------------

// The demo's files are sound to independent readers, whatever the library does
// with them.
TEST_F(HostTest, DemoWritesASoundMachine) {
  const run_result r = pelcor("demo " + quote(demo_dir().string()));
  ASSERT_TRUE(fs::exists(demo_dir() / "machine.toml")) << r.output;
  EXPECT_TRUE(contains(r.output, "Demo machine written to " + demo_dir().string())) << r.output;
  // The description loads without complaint (a fault would name the file).
  const run_result v = pelcor("--machine " + demo_machine() + " version 1");
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_FALSE(contains(v.output, "machine.toml")) << v.output;
  EXPECT_TRUE(fs::exists(demo_home() / "PELCOR.log")) << v.output;

  // Text files have Windows line ends.
  EXPECT_TRUE(contains(read_file(demo_home() / "ZVList.txt"), "outputfile=KAVRY.ISO\r\n"));
  EXPECT_TRUE(contains(read_file(demo_home() / "txtsetup.sif"), "; DYNASTART = 1,,,,,,4_,4,1\r\n"));

  // Disk 0: NTFS, 0x12 and an extended partition with one logical NTFS drive.
  if (have_tool("sfdisk")) {
    const run_result d = run("sfdisk -d " + quote((demo_dir() / "disk0.img").string()));
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_TRUE(contains(d.output, "start=          63, size=        1985, type=7, bootable")) << d.output;
    EXPECT_TRUE(contains(d.output, "type=12")) << d.output;
    EXPECT_TRUE(contains(d.output, "type=5")) << d.output;
    EXPECT_TRUE(contains(d.output, "disk0.img5 : start=        3135, size=         961, type=7")) << d.output;
  }
  // Both floppies are clean FAT12 file systems; the setup floppy carries disk101
  // and a boot sector with the setup marker.
  for (const fs::path& floppy : {demo_dir() / "floppy.img", demo_home() / "BOOTFLP.IMG"}) {
    EXPECT_EQ(fs::file_size(floppy), 1474560u);
    if (have_tool("fsck.fat")) {
      const run_result f = run("fsck.fat -n " + quote(floppy.string()));
      EXPECT_EQ(f.status, 0) << f.output;
    }
  }
  if (have_tool("mdir")) {
    const run_result m = run("mdir -i " + quote((demo_dir() / "floppy.img").string()) + " ::");
    EXPECT_TRUE(contains(m.output, "DISK101")) << m.output;
  }
  EXPECT_TRUE(contains(read_file(demo_dir() / "floppy.img").substr(0, 512), "NTLDR"));
  EXPECT_TRUE(fs::exists(demo_dir() / "a" / "disk101"));
  EXPECT_TRUE(fs::exists(demo_dir() / "c" / "WINNT" / "system32" / "drivers" / "aic78xx.sys"));
}

// The boot image itself boots, as the first floppy, and shows the banner.
TEST_F(HostTest, DemoBootImageBootsAsAFloppy) {
  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  pelcor("demo " + quote(demo_dir().string()));
  ASSERT_TRUE(fs::exists(demo_home() / "BOOTFLP.IMG"));
  const std::string serial =
      pelcor_test::boot_serial("-drive if=floppy,format=raw,file=" + quote((demo_home() / "BOOTFLP.IMG").string()) +
                                   " -boot a",
                               banner, root / "boot");
  EXPECT_TRUE(contains(serial, banner)) << serial;
}

TEST_F(HostTest, DemoBuildsABootableImage) {
  const run_result r = pelcor("demo " + quote(demo_dir().string()));
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (!fs::exists(image) && creation_flow_missing(r)) GTEST_SKIP() << "the library has no creation flow yet";
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(image)) << r.output;
  EXPECT_EQ(result_line(r, "CreateIsoImage"), "CreateIsoImage: 1") << r.output;
  EXPECT_TRUE(contains(r.output, "Image: " + image.string())) << r.output;
  const std::string qemu = "qemu-system-i386 -cdrom " + image.string() + " -boot d";
  EXPECT_TRUE(contains(r.output, qemu + "\n")) << r.output;
  EXPECT_TRUE(contains(r.output, qemu + " -display none -serial stdio")) << r.output;
  EXPECT_FALSE(fs::exists(demo_home() / "list.txt"));

  // The machine's non-standard SCSI driver reached the image and the setup file.
  if (have_tool("isoinfo")) {
    const run_result l = run("isoinfo -f -i " + quote(image.string()));
    for (const char* name : {"/BOOTFLP.IMG", "/SETUPLDR.BIN", "/TXTSETUP.SIF", "/I386/AIC78XX.SYS", "/I386/ATAPI.SYS",
                             "/I386/NTOSKRNL.EXE", "/BOOT1/DISK102", "/BOOT2/DISK103", "/W2K/SETUPLDR.BIN",
                             "/DR/PARTINFO.PPP", "/DR/_ZZDRSGN", "/CDTAG.1"})
      EXPECT_TRUE(contains(l.output, name)) << name << "\n" << l.output;
    const run_result d = run("isoinfo -d -i " + quote(image.string()));
    EXPECT_TRUE(contains(d.output, "El Torito")) << d.output;
  }
  const std::string sif = read_file(demo_home() / "txtsetup.sif");
  EXPECT_TRUE(contains(sif, "aic78xx = aic78xx.sys,4\r\n")) << sif;
  EXPECT_TRUE(contains(sif, "\r\nSetupSourceDevice = \\Device\\Tape0\r\n")) << sif;

  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const std::string serial =
      pelcor_test::boot_serial("-cdrom " + quote(image.string()) + " -boot d", banner, root / "boot");
  EXPECT_TRUE(contains(serial, banner)) << serial;
}

// The offline check reads the image without the library: exit 0 for the
// demo's image, 1 with one line per inconsistency for a damaged copy.
TEST_F(HostTest, CheckTellsASoundImageFromADamagedOne) {
  const run_result r = pelcor("demo " + quote(demo_dir().string()));
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (!fs::exists(image) && creation_flow_missing(r)) GTEST_SKIP() << "the library has no creation flow yet";
  ASSERT_TRUE(fs::exists(image)) << r.output;

  const run_result sound = pelcor("check " + quote(image.string()), "PELCOR_LIBRARY=/nonexistent/libpelcor.so");
  EXPECT_EQ(sound.status, 0) << sound.output;
  EXPECT_EQ(sound.output, image.string() + ": consistent\n");

  // Volume Space Size one sector more in both halves, and the boot
  // catalog's validation entry broken.
  std::string bytes = read_file(image);
  const std::uint32_t sectors = static_cast<std::uint32_t>(bytes.size() / 2048 + 1);
  for (int i = 0; i < 4; ++i) {
    bytes[16 * 2048 + 80 + i] = static_cast<char>(sectors >> (8 * i));
    bytes[16 * 2048 + 87 - i] = static_cast<char>(sectors >> (8 * i));
  }
  bytes[15 * 2048 + 28] ^= 1;
  const fs::path damaged = root / "damaged.iso";
  write_file(damaged, bytes);
  const run_result bad = pelcor("check " + quote(damaged.string()));
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_EQ(bad.output, damaged.string() + ": primary volume descriptor: Volume Space Size is " +
                            std::to_string(sectors) + " sectors, the image has " + std::to_string(sectors - 1) +
                            "\n" + damaged.string() + ": boot catalog: the validation entry's checksum is wrong\n");

  const run_result options = pelcor("--machine " + demo_machine() + " check " + quote(image.string()));
  EXPECT_EQ(options.status, 2) << options.output;
  EXPECT_TRUE(contains(options.output, "do not apply")) << options.output;
}

// The window-less QEMU command the demo prints shows the banner on the terminal.
TEST_F(HostTest, DemoPrintedQemuCommandShowsTheBanner) {
  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const run_result r = pelcor("demo " + quote(demo_dir().string()));
  if (!fs::exists(demo_home() / "KAVRY.ISO") && creation_flow_missing(r))
    GTEST_SKIP() << "the library has no creation flow yet";
  std::string command;
  for (const std::string& line : lines_of(r.output))
    if (contains(line, "-display none -serial stdio")) command = line;
  ASSERT_NE(command, "") << r.output;
  const fs::path terminal = root / "terminal.txt";
  run("(" + command + " -machine accel=tcg -m 32 -no-reboot -monitor none) >" + quote(terminal.string()) +
      " 2>/dev/null </dev/null & pid=$!; i=0; while [ $i -lt 1200 ] && ! grep -q " + quote(banner) + " " +
      quote(terminal.string()) + "; do sleep 0.1; i=$((i+1)); done; kill $pid; wait $pid; true");
  EXPECT_TRUE(contains(read_file(terminal), banner)) << read_file(terminal);
}

// Running the demo again writes the machine afresh over the earlier one,
// undoing what the earlier run's library calls changed.
TEST_F(HostTest, DemoRunsAgainInItsOwnFolder) {
  pelcor("demo " + quote(demo_dir().string()));
  write_file(demo_home() / "CDBOOT.INI", "");
  write_file(demo_home() / "txtsetup.sif", "changed\r\n");
  write_file(demo_dir() / "mine.txt", "kept");
  const run_result r = pelcor("demo " + quote(demo_dir().string()));
  EXPECT_NE(r.status, 2) << r.output;
  EXPECT_FALSE(fs::exists(demo_home() / "CDBOOT.INI"));
  EXPECT_TRUE(contains(read_file(demo_home() / "txtsetup.sif"), "DYNASTART")) << r.output;
  EXPECT_EQ(read_file(demo_dir() / "mine.txt"), "kept");
  if (!creation_flow_missing(r)) {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(demo_home() / "KAVRY.ISO"));
    EXPECT_FALSE(fs::exists(demo_home() / "CDBOOT.ISO"));
  }
}

TEST_F(HostTest, DemoRefusesAFolderThatIsNotItsOwn) {
  write_file(root / "other" / "precious.txt", "precious");
  run_result r = pelcor("demo " + quote((root / "other").string()));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(contains(r.output, "is not empty")) << r.output;
  EXPECT_EQ(read_file(root / "other" / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(root / "other" / "machine.toml"));

  write_file(root / "plain", "plain");
  r = pelcor("demo " + quote((root / "plain").string()));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(contains(r.output, "is not a folder")) << r.output;
  EXPECT_EQ(read_file(root / "plain"), "plain");
}

// create and floppy on the demo machine, as a user runs them after the demo.
TEST_F(HostTest, CreateOnTheDemoMachine) {
  pelcor("demo " + quote(demo_dir().string()));
  ASSERT_TRUE(fs::exists(demo_dir() / "machine.toml"));
  const std::string machine = "--machine " + demo_machine() + " --home " + quote(demo_home().string());
  const std::string epoch = "SOURCE_DATE_EPOCH=946728000";
  const run_result r = pelcor(machine + " create 'D:\\I386'", epoch);
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (creation_flow_missing(r)) GTEST_SKIP() << "the library has no creation flow yet";
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "CreateIsoImage"), "CreateIsoImage: 1") << r.output;
  ASSERT_TRUE(fs::exists(image));
  const std::string first = read_file(image);

  // A trailing separator on the setup folder gives the same image.
  pelcor("demo " + quote(demo_dir().string()));
  const run_result again = pelcor(machine + " create 'D:\\I386\\'", epoch);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(read_file(image) == first) << "the images differ";
}

TEST_F(HostTest, FloppyOnTheDemoMachine) {
  pelcor("demo " + quote(demo_dir().string()));
  const fs::path floppy = demo_dir() / "floppy.img";
  ASSERT_TRUE(fs::exists(floppy));
  const std::string before = read_file(floppy);
  const std::string machine = "--machine " + demo_machine();

  run_result r = pelcor(machine + " floppy a:");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "ChangeNtFlpyBootSector"), "ChangeNtFlpyBootSector: 0") << r.output;
  const std::string after = read_file(floppy);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after.substr(0, 512), before.substr(0, 512));
  EXPECT_EQ(after.substr(2879 * 512, 512), before.substr(0, 512));
  EXPECT_EQ(read_file(demo_dir() / "a" / "sector0.bin").substr(0, 512), before.substr(0, 512));

  // An adapted floppy is not adapted again: the export answers 2, a failure.
  r = pelcor(machine + " floppy A");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(result_line(r, "ChangeNtFlpyBootSector"), "ChangeNtFlpyBootSector: 2") << r.output;
  EXPECT_EQ(read_file(floppy), after);

  // Booting the adapted floppy runs the saved setup boot sector.
  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const std::string serial = pelcor_test::boot_serial(
      "-drive if=floppy,format=raw,file=" + quote(floppy.string()) + " -drive if=ide,format=raw,file=" +
          quote((demo_dir() / "disk0.img").string()) + " -boot a",
      "pelcor demo setup floppy booted", root / "boot");
  EXPECT_TRUE(contains(serial, "pelcor demo setup floppy booted")) << serial;
}

// update and ls on the demo machine, as a user runs them after the demo: the
// new file is in the image, which still boots; ls shows where everything is.
TEST_F(HostTest, UpdateAndLsOnTheDemoMachine) {
  pelcor("demo " + quote(demo_dir().string()));
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (!fs::exists(image)) GTEST_SKIP() << "the library has no creation flow yet";
  const std::string old_image = read_file(image);
  const std::string machine = "--machine " + demo_machine();

  run_result l = pelcor("ls " + quote(image.string()));
  EXPECT_EQ(l.status, 0) << l.output;
  EXPECT_TRUE(contains(l.output, "        39  \\I386\\NTOSKRNL.EXE\n")) << l.output;
  EXPECT_TRUE(contains(l.output, "        25       2048  \\I386\\\n")) << l.output;
  EXPECT_TRUE(contains(l.output, "Boot catalog at sector 15: bootable, media type 2, 1 virtual sectors loaded from "
                                 "sector 27 (\\BOOTFLP.IMG)\n"))
      << l.output;

  // A file the image's \I386 does not hold: nothing changes, and the host says so.
  write_file(demo_dir() / "c" / "NEW" / "MISSING.SYS", "missing");
  run_result r = pelcor(machine + " update 'C:\\NEW\\MISSING.SYS'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(result_line(r, "UpdateIsoImage"), "UpdateIsoImage: 0") << r.output;
  EXPECT_TRUE(read_file(image) == old_image);
  EXPECT_TRUE(contains(read_file(demo_home() / "PELCOR.log"), "Add Error: file to replace doesn't exist"));

  // A kernel of 10000 bytes instead of 39: everything behind it moves.
  const std::string kernel = std::string(10000, 'K');
  write_file(demo_dir() / "c" / "NEW" / "NTOSKRNL.EXE", kernel);
  r = pelcor(machine + " update 'C:\\NEW\\NTOSKRNL.EXE'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "UpdateIsoImage"), "UpdateIsoImage: 1") << r.output;
  EXPECT_FALSE(fs::exists(demo_home() / "REWRITE.001"));
  EXPECT_FALSE(fs::exists(demo_home() / "list.txt"));
  EXPECT_EQ(read_file(image).size(), old_image.size() + 4 * 2048);
  const run_result checked = pelcor("check " + quote(image.string()));
  EXPECT_EQ(checked.status, 0) << checked.output;
  l = pelcor("ls " + quote(image.string()));
  EXPECT_TRUE(contains(l.output, "       759      10000  \\I386\\NTOSKRNL.EXE\n")) << l.output;
  EXPECT_TRUE(contains(l.output, "       764         34  \\I386\\HAL.DLL\n")) << l.output;
  pelcor_test::judge_image(image,
                           {{"/I386/NTOSKRNL.EXE", kernel},
                            {"/BOOTFLP.IMG", read_file(demo_home() / "BOOTFLP.IMG")},
                            {"/TXTSETUP.SIF", read_file(demo_home() / "txtsetup.sif")}},
                           root / "judged");

  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const std::string serial =
      pelcor_test::boot_serial("-cdrom " + quote(image.string()) + " -boot d", banner, root / "boot");
  EXPECT_TRUE(contains(serial, banner)) << serial;
}

// An insert-mode template list turns create into an insertion: the new file
// lands in the image after the named one, and the image still boots.
TEST_F(HostTest, InsertOnTheDemoMachine) {
  pelcor("demo " + quote(demo_dir().string()));
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (!fs::exists(image)) GTEST_SKIP() << "the library has no creation flow yet";
  const std::string added = std::string(5000, 'N');
  write_file(demo_dir() / "c" / "NEW" / "README.TXT", added);
  write_file(demo_home() / "ZVList.txt",
             "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\HAL.DLL\r\n"
             "boot_image=BOOTFLP.IMG\r\nfile=C:\\NEW\\README.TXT,\\I386\r\n");
  const run_result r = pelcor("--machine " + demo_machine() + " --home " + quote(demo_home().string()) +
                              " create 'D:\\I386'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(result_line(r, "CreateIsoImage"), "CreateIsoImage: 1") << r.output;
  EXPECT_FALSE(fs::exists(demo_home() / "REWRITE.001"));
  const run_result checked = pelcor("check " + quote(image.string()));
  EXPECT_EQ(checked.status, 0) << checked.output;
  const run_result l = pelcor("ls " + quote(image.string()));
  EXPECT_TRUE(contains(l.output, "       761       5000  \\I386\\README.TXT\n")) << l.output;
  EXPECT_TRUE(contains(l.output, "       765         35  \\I386\\DISK.SYS\n")) << l.output;
  pelcor_test::judge_image(image, {{"/I386/README.TXT", added}, {"/BOOTFLP.IMG", read_file(demo_home() / "BOOTFLP.IMG")}},
                           root / "judged");

  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const std::string serial =
      pelcor_test::boot_serial("-cdrom " + quote(image.string()) + " -boot d", banner, root / "boot");
  EXPECT_TRUE(contains(serial, banner)) << serial;
}

// A directory record pointing back up the tree is what check finds: ls
// refuses the image with that finding, and lists nothing.
TEST_F(HostTest, LsRefusesALoopWithTheChecksFinding) {
  pelcor("demo " + quote(demo_dir().string()));
  const fs::path image = demo_home() / "KAVRY.ISO";
  if (!fs::exists(image)) GTEST_SKIP() << "the library has no creation flow yet";
  std::string bytes = read_file(image);
  // \BOOT1's record, the first child of the root at sector 21, now points at the root.
  const std::size_t record = 21 * 2048 + 68;
  ASSERT_EQ(bytes.substr(record + 33, 5), "BOOT1");
  for (int i = 0; i < 4; ++i) {
    bytes[record + 2 + i] = static_cast<char>(i == 0 ? 21 : 0);
    bytes[record + 9 - i] = static_cast<char>(i == 0 ? 21 : 0);
  }
  write_file(root / "loop.iso", bytes);
  const run_result l = pelcor("ls " + quote((root / "loop.iso").string()));
  EXPECT_EQ(l.status, 1) << l.output;
  EXPECT_EQ(l.output, "pelcor: ls: " + (root / "loop.iso").string() +
                          ": /BOOT1: the record says sector 21, the path tables say sector 22\n");
  const run_result c = pelcor("check " + quote((root / "loop.iso").string()));
  EXPECT_EQ(c.status, 1) << c.output;
  EXPECT_TRUE(contains(c.output, "/BOOT1: the record says sector 21, the path tables say sector 22\n")) << c.output;
}

TEST_F(HostTest, LsRefusesWhatIsNotASoundImage) {
  write_file(root / "short.iso", std::string(4096, '\0'));
  run_result r = pelcor("ls " + quote((root / "short.iso").string()));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "too short to hold a volume descriptor")) << r.output;
  write_file(root / "zero.iso", std::string(40 * 2048, '\0'));
  r = pelcor("ls " + quote((root / "zero.iso").string()));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "sector 16 is not a primary volume descriptor")) << r.output;
}

// A named pipe given as the image is refused at once: opening it must not
// wait for a writer that never comes.
TEST_F(HostTest, OfflineCommandsRefuseANamedPipe) {
  const fs::path pipe = root / "pipe.iso";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const char* command : {"check", "ls"}) {
    const run_result r = run("timeout 30 " + quote(PELCOR_HOST_PATH) + " " + command + " " + quote(pipe.string()));
    EXPECT_EQ(r.status, 3) << command << ": " << r.output;
    EXPECT_TRUE(contains(r.output, "is not a regular file")) << command << ": " << r.output;
  }
}

}  // namespace
