/*
 * Calls the library's exports on a machine set up under the test's root and judges them by their
 * answers, the settings file OBDRDTCT in the home, the log and the echo on standard output. The
 * ExportsTest cases call the functions directly, so they share one process's state: the stored
 * version number and the image model outlive a call and have to be reset between cases. The
 * LoadableLibraryTest cases take the shared object instead, list its symbols and load it twice to
 * show that none of that state survives an unload.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "support/fixture.h"

namespace {

using namespace pelcor_test;

// The start of the log of a freshly loaded library. The load test compares the whole file with it,
// so blank lines and spacing count.
const std::string banner =
    "\n\n*******************************OB VA7  Debug Logs ********************\n"
    "ZV-TARVELON DR :PELCOR.Log\n";

class ExportsTest : public MachineTest {
 protected:
  // The model is cleared before each test because the exports add to it: the drive test counts
  // directory entries and expects to start from none.
  void SetUp() override {
    MachineTest::SetUp();
    clear_image_model();
    use_home_machine();
  }
};

TEST_F(ExportsTest, VersionIsFixedByTheFirstCall) {
  EXPECT_EQ(GetZUZIVersion(5), 5);
  EXPECT_EQ(GetZUZIVersion(3), 5);
  EXPECT_TRUE(uses_w2k_layout());

  // The layout turns on between 3 and 4. A negative number counts as stored and gives the old
  // layout; there is no upper limit at 2000.
  struct {
    int stored;
    bool w2k;
  } const cases[] = {{3, false}, {4, true}, {-7, false}, {2000, true}};
  for (const auto& c : cases) {
    reset_version_value();
    GetZUZIVersion(c.stored);
    EXPECT_EQ(uses_w2k_layout(), c.w2k) << c.stored;
  }

  // Asking for the layout before a version was given fixes the value too: it becomes -1, so the
  // later call with 5 comes too late and gets -1 back.
  reset_version_value();
  EXPECT_FALSE(uses_w2k_layout());
  EXPECT_EQ(GetZUZIVersion(5), -1);
}

TEST_F(ExportsTest, AutoUpdateSwitchWritesOneOrZero) {
  const fs::path settings = home() / "OBDRDTCT";
  // Only exactly 1 switches on: 2 and -1 write "0", yet the answer is the flag as it was passed.
  // The last case shows that a stored 0 is turned back into 1.
  struct {
    int flag;
    const char* written;
  } const cases[] = {{1, "1"}, {2, "0"}, {0, "0"}, {-1, "0"}, {1, "1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SetAutoUpdateIso(c.flag), c.flag);
    EXPECT_EQ(read_file(settings), std::string("[Iso]\r\nUpdateIso=") + c.written + "\r\n") << c.flag;
  }
  EXPECT_NE(log().find("Leaving SetAutoUpdateIso()\n"), std::string::npos);
}

TEST_F(ExportsTest, AutoUpdateSwitchKeepsOtherSettings) {
  // Section and key are found whatever their case and keep their spelling; only the value changes,
  // and the lines around it stay in order.
  write_file(home() / "OBDRDTCT", "[Drive]\r\nSeen=yes\r\n[iso]\r\nupdateiso=0\r\nOther=1\r\n");
  SetAutoUpdateIso(1);
  EXPECT_EQ(read_file(home() / "OBDRDTCT"), "[Drive]\r\nSeen=yes\r\n[iso]\r\nupdateiso=1\r\nOther=1\r\n");
}

TEST_F(ExportsTest, AutoUpdateSwitchWithoutHomeStillAnswers) {
  // The home lies on drive Q, which the machine does not have, so the settings file cannot be
  // written; the answer is still the flag.
  ASSERT_TRUE(use_machine("home = 'Q:\\NOWHERE'\n[drives]\nC = \"c\"\n"));
  EXPECT_EQ(SetAutoUpdateIso(1), 1);
}

TEST_F(ExportsTest, DriveDetectionIsTheSettingsFilesPresence) {
  EXPECT_EQ(IsOBDRDrivePresent(), 0);
  EXPECT_NE(log().find("OBDR drive is NOT detected in the system during last reboot...\n"),
            std::string::npos);

  write_file(home() / "OBDRDTCT", "");  // an empty file counts
  EXPECT_EQ(IsOBDRDrivePresent(), 1);
  EXPECT_NE(log().find("OBDR drive is detected in the system during last reboot...\n"
                       "Creating image file in Tarvelon Home directory...\n"),
            std::string::npos);

  fs::remove(home() / "OBDRDTCT");
  // The file now says UpdateIso=0 and the drive still counts as present: the value inside plays no
  // part.
  SetAutoUpdateIso(0);  // creates the file
  EXPECT_EQ(IsOBDRDrivePresent(), 1);
  // The three calls of IsOBDRDrivePresent in this test each added an entry, the one that answered
  // 0 included; SetAutoUpdateIso added none.
  EXPECT_EQ(bs.dir_count, 3);  // one root entry per call
  EXPECT_STREQ(dir_table[2]->name, "\\");
}

// Names are matched from the folder listings an export reads, and each
// export reads them afresh: what another program changed between two calls
// is seen, in whatever case it was written.
TEST_F(ExportsTest, EachExportSeesTheHomeAsItIsWhenCalled) {
  // The steps build on one another: a plain name is created, a leading '-' removes that name, and
  // the empty first step changes nothing.
  const struct {
    const char* change;
    int present;
  } steps[] = {{"", 0}, {"obdrdtct", 1}, {"-obdrdtct", 0}, {"ObdrDtct", 1}};
  for (const auto& step : steps) {
    const std::string change = step.change;
    if (!change.empty() && change[0] == '-') fs::remove(home() / change.substr(1));
    else if (!change.empty()) write_file(home() / change, "");
    EXPECT_EQ(IsOBDRDrivePresent(), step.present) << change;
  }
}

// The echo on standard output is buffered as the C runtime buffers a file or
// a pipe (no write per message), and all of it is out when an export returns.
TEST_F(ExportsTest, EchoIsOutWhenTheExportReturns) {
  const fs::path echo = root / "stdout.txt";
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int file = ::open(echo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  ::close(file);
  // Full buffering is set by hand, so that the test does not depend on what standard output was
  // when it started.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

  dr_log("within a call");
  const std::string during = read_file(echo);
  SetAutoUpdateIso(1);
  const std::string after = read_file(echo);

  // Flushed while descriptor 1 still names the file, then put back before the expectations, so
  // that their failure messages reach the real output.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(during, "");
  EXPECT_EQ(after, "within a call\r\nLeaving SetAutoUpdateIso()\r\n");
}

// The loadable library: its exports, and a fresh start on every load.
class LoadableLibraryTest : public MachineTest {};

TEST_F(LoadableLibraryTest, ExportsExactlyTheInterface) {
  // Keeps the global symbols of code and data, weak ones included, so a helper exported by
  // accident fails the comparison as well as a lost export does.
  const auto result = run(std::string("nm -D --defined-only ") + PELCOR_SO_PATH +
                          " | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "ChangeNtFlpyBootSector\nCreateIsoImage\nGetZUZIVersion\nIsOBDRDrivePresent\n"
            "SetAutoUpdateIso\nUpdateIsoImage\n");
}

TEST_F(LoadableLibraryTest, EachLoadStartsAfresh) {
  fs::create_directories(home());
  // The machine file and the variable naming it must be there before dlopen, since loading alone
  // already writes the log in the home.
  write_file(root / "machine.toml", "home = 'C:\\DR'\n[drives]\nC = \"c\"\n");
  ::setenv("PELCOR_MACHINE", (root / "machine.toml").c_str(), 1);

  for (int round = 0; round < 2; ++round) {
    void* library = ::dlopen(PELCOR_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // In the second round this also shows that loading starts the log anew: the line the first
    // round's SetAutoUpdateIso left is gone.
    EXPECT_EQ(read_file(home() / "PELCOR.log"), banner + "DRcreate Image is executed.\r\n\n");
    auto version = reinterpret_cast<int (*)(int)>(::dlsym(library, "GetZUZIVersion"));
    ASSERT_NE(version, nullptr);
    // Round two passes 6 and must get 6; a value kept from round one would answer 5.
    EXPECT_EQ(version(5 + round), 5 + round);  // not yet set on each load
    EXPECT_EQ(version(9), 5 + round);
    auto set_auto = reinterpret_cast<int (*)(int)>(::dlsym(library, "SetAutoUpdateIso"));
    EXPECT_EQ(set_auto(1), 1);
    EXPECT_NE(read_file(home() / "PELCOR.log").find("Leaving SetAutoUpdateIso()\n"), std::string::npos);
    // Without a real unload the next dlopen would hand back the library already in memory, with
    // its state, and the second round would prove nothing.
    ASSERT_EQ(::dlclose(library), 0);
  }
}

}  // namespace
