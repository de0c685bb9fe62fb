// The machine description: loading, its faults, the home component and the
// registry it lists.
#include <cstring>

#include "platform_test.h"

namespace platform_test {
namespace {

using namespace win;

// The tests load a description, then ask the machine in use what it holds, through the home query
// and host_path. Loading replaces the machine for the whole process, so one load can be checked
// against what the load before it left.
class Machine : public PlatformTest {
 protected:
  // PrepareHomeQuery is given the block first, then GetHomeDirectory takes that same block. The
  // buffer starts zeroed, so when no answer is written the result is an empty string.
  std::string home_answer() {
    char block[261] = {};
    char buffer[256] = {};
    PrepareHomeQuery(block);
    GetHomeDirectory(block, buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(Machine, FaultsNameTheFileTheLineAndTheFault) {
  fs::create_directories(root / "c");
  struct Case {
    const char* toml;
    const char* want;  // expected on standard error, after the file name
  } cases[] = {
      {"home = 'C:\\DR'\n[drives]\nC = [\n", ":3: not valid TOML"},
      {"home = 'C:\\DR'\nhoem = 'x'\n", ":2: unknown key 'hoem'"},
      {"[drives]\nC = 'c'\nCD = 'c'\n", ":3: [drives]: 'CD' is not a drive letter"},
      {"[drives]\n1 = 'c'\n", ":2: [drives]: '1' is not a drive letter"},
      {"[drives]\nC = 'nothere'\n", ":2: [drives]: the host directory"},
      {"[volumes]\nA = 'floppy.img'\n", ":2: [volumes]: the host file"},
      {"[physical_drives]\nzero = 'machine.toml'\n", ":2: [physical_drives]: 'zero' is not a disk number"},
      {"[registry.'HKEY_CURRENT_USER\\x']\nv = 'a'\n", ":1: [registry]: the key"},
      {"[registry.'HKEY_LOCAL_MACHINE\\x']\nv = 1\n", ":2: [registry]: value 'v' must be a string"},
      {"[free_space_mib]\nC = 'lots'\n", ":2: [free_space_mib]"},
      {"code_page = 437\n", ":1: code page 437 is not supported"},
      {"drives = 'c'\n", ":1: 'drives' must be a table"},
      {"run_wait_ms = -1\n", ":1: 'run_wait_ms' must be a number of milliseconds, 0 or more"},
      {"run_wait_ms = 'long'\n", ":1: 'run_wait_ms' must be a number of milliseconds, 0 or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(c.toml));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find((root / "machine.toml").string() + c.want), std::string::npos) << err;
    // A machine that failed to load has nothing in it.
    EXPECT_EQ(home_answer(), "");
    EXPECT_FALSE(host_path("C:\\x").has_value());
  }
  // A folder where a disk should be is told as a folder, not as missing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load("[physical_drives]\n0 = 'c'\n"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                ":2: [physical_drives]: the host file '" + (root / "c").string() +
                "' is a folder, not a disk image or a device"),
            std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(win::load_machine_file((root / "none.toml").string()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find((root / "none.toml").string()),
            std::string::npos);
}

// Bytes that the TOML parser must never see: it trips over some of them.
TEST_F(Machine, BadBytesAreReportedWithTheirLineAndColumn) {
  struct Case {
    // A std::string rather than a C string, as the first row contains a zero byte, which would
    // otherwise end the text.
    std::string toml;
    const char* want;  // expected on standard error, after the file name
  } cases[] = {
      {std::string("[\0", 2), ":1: column 2: the byte 0x00 is a control character"},
      {"home = 'C:\\DR'\n\xE9=1\n", ":2: column 1: the byte 0xE9 is not valid UTF-8"},
      {"\xC3\xA9=1\n", ":1: column 1: the byte 0xC3 is outside a string or a comment"},
      {"# \xC2\xB9\n\xC2\xB9=1\n", ":2: column 1: the byte 0xC2 is outside a string or a comment"},
      {"home = 'C:\\\xC2\xB9' \xC2\xB9\n", ":1: column 15: the byte 0xC2 is outside a string or a comment"},
      {"home = \"a\\\"\xC2\xB9\" \xC2\xB9\n", ":1: column 15: the byte 0xC2 is outside"},
      {"home = '''\n\xC2\xB9''''' \xC2\xB9\n", ":2: column 8: the byte 0xC2 is outside"},
      {"home = 'x\x01'\n", ":1: column 10: the byte 0x01 is a control character"},
      {"home = 'x'\x7F\n", ":1: column 11: the byte 0x7F is a control character"},
      {"home = '\xC0\x80'\n", ":1: column 9: the byte 0xC0 is not valid UTF-8"},
      {"home = '\xED\xA0\x80'\n", ":1: column 9: the byte 0xED is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(c.toml));
    const std::string err = testing::internal::GetCapturedStderr();
    // Columns count characters, not bytes. In the fifth row the two-byte character inside the
    // quotes takes one column, so the stray one after the closing quote stands in column 15, where
    // a count of bytes would give 16.
    EXPECT_NE(err.find((root / "machine.toml").string() + c.want), std::string::npos) << err;
    EXPECT_EQ(home_answer(), "");
  }
  // Any character is welcome in strings and comments, tabs and CR LF anywhere.
  ASSERT_TRUE(load("# caf\xC3\xA9\r\nhome\t= 'C:\\\xC3\xA9' # \xC2\xB9\r\n"
                   "[registry.'HKEY_LOCAL_MACHINE\\\xC2\xB9']\r\n\"\xC2\xB9\" = \"\\\\\xC2\xB9\"\r\n"));
  // The two bytes of the accented letter come back unchanged, and the CR before the line end is
  // not taken into a value.
  EXPECT_EQ(home_answer(), "C:\\\xC3\xA9");
}

// Only a regular file is a description; anything else is unreadable.
TEST_F(Machine, DescriptionThatIsNoRegularFileIsUnreadable) {
  fs::create_directories(root / "folder.toml");
  // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends. Either could
  // hang a loader that reads before it looks at the file type.
  ASSERT_EQ(::mkfifo((root / "pipe.toml").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* why;
  } cases[] = {{(root / "folder.toml").string(), "it is a folder"},
               {"/dev/zero", "it is not a regular file"},
               {(root / "pipe.toml").string(), "it is not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A good machine is loaded in each round, so the empty home at the end shows that the failed
    // load dropped it.
    ASSERT_TRUE(load("home = 'C:\\DR'\n"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_machine_file(c.path));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.path + ": cannot read the machine description: " + c.why),
              std::string::npos);
    EXPECT_EQ(home_answer(), "");
  }
}

TEST_F(Machine, HostPathsAreRelativeToTheDescriptionsFolder) {
  fs::create_directories(root / "m/c");
  write_file(root / "m/floppy.img", "");
  write_file(root / "m/machine.toml", "[drives]\nC = 'c'\n[volumes]\nA = 'floppy.img'\n");
  // From here a path taken relative to the current directory would miss the folder m, and the load
  // or the paths below would be wrong.
  fs::current_path("/");  // not the current directory's
  ASSERT_TRUE(load_machine_file((root / "m/machine.toml").string()));
  EXPECT_EQ(host_path("C:\\"), host("m/c"));
  // The volume is reached by its device name, and its image file is resolved against the same
  // folder as the drive.
  EXPECT_EQ(host_path("\\\\.\\A:"), host("m/floppy.img"));
}

TEST_F(Machine, HomeComponentAnswersTheDescriptionsHome) {
  ASSERT_TRUE(load("home = 'C:\\DR'\n"));
  EXPECT_EQ(home_answer(), "C:\\DR");
  ASSERT_TRUE(load("home = 'C:\\DR\\'\n"));  // without a trailing backslash
  // The answer is the same for both spellings, so a caller can add its own backslash.
  EXPECT_EQ(home_answer(), "C:\\DR");
  ASSERT_TRUE(load(""));  // no home: the buffer stays empty
  EXPECT_EQ(home_answer(), "");
  // A home that does not fit the buffer is not cut.
  ASSERT_TRUE(load("home = 'C:\\" + std::string(300, 'x') + "'\n"));
  // The home has 303 characters and the buffer 256. The load accepts it, but the query answers
  // nothing, since a shortened path would name another folder.
  EXPECT_EQ(home_answer(), "");
}

// The home a description names is a folder of its machine, or a program
// says why not with the home's line; the machine loads either way, as the
// library runs on a missing home by its own rules.
TEST_F(Machine, HomeThatIsNoFolderIsToldWithItsLine) {
  fs::create_directories(root / "c" / "DR");
  write_file(root / "c" / "FILE", "");
  write_file(root / "floppy.img", "");
  const struct {
    const char* home;
    const char* want;  // on standard error after the file name; none: the home is sound
  } cases[] = {
      {"C:\\DR", nullptr},
      {"c:/dr/", nullptr},
      {"C:\\DRR", ":2: the home 'C:\\DRR' does not exist ("},
      {"C:\\FILE", ":2: the home 'C:\\FILE' is not a folder ("},
      {"C:\\FILE\\DR", ":2: the home 'C:\\FILE\\DR' does not exist ("},
      {"C:\\NO\\DR", ":2: the home 'C:\\NO\\DR' does not exist ("},
      {"Q:\\DR", ":2: the home 'Q:\\DR' is on no drive of the machine"},
      {"\\\\.\\A:", ":2: the home '\\\\.\\A:' is a device, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    ASSERT_TRUE(load(std::string("# a machine\nhome = '") + c.home + "'\n[drives]\nC = 'c'\n[volumes]\nA = 'floppy.img'\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_machine_home(), c.want == nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.want == nullptr)
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find((root / "machine.toml").string() + c.want), std::string::npos) << err;
  }
  // Without a home, or on the host, there is nothing to check.
  ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
  EXPECT_TRUE(check_machine_home());
  ::unsetenv("PELCOR_MACHINE");
  ASSERT_TRUE(load_machine());
  EXPECT_TRUE(check_machine_home());
}

TEST_F(Machine, WithoutADescriptionTheMachineIsTheHost) {
  ::unsetenv("PELCOR_MACHINE");
  // Without a description the home is the current host directory, so the test moves to a known one
  // first.
  fs::current_path(root);
  ASSERT_TRUE(load_machine());
  EXPECT_EQ(home_answer(), root.string());
  // This machine has no drive letters, so a path on C: fails with 3, path not found.
  EXPECT_FALSE(host_path("C:\\x").has_value());
  EXPECT_EQ(GetLastError(), 3u);
  // With one, it is read from there; each load replaces the machine in use.
  fs::create_directories(root / "c");
  write_file(root / "env.toml", "home = 'C:\\HOME'\n[drives]\nC = 'c'\n");
  ::setenv("PELCOR_MACHINE", (root / "env.toml").c_str(), 1);
  // The variable is looked up at each call, so the same function now reads env.toml.
  ASSERT_TRUE(load_machine());
  EXPECT_EQ(home_answer(), "C:\\HOME");
  EXPECT_EQ(host_path("C:\\x"), host("c/x"));
  ASSERT_TRUE(load("home = 'D:\\X'\n"));
  // The new description lists no drives, and drive C of the one before does not carry over.
  EXPECT_FALSE(host_path("C:\\x").has_value());
}

// Only the two port keys are listed. The keys above them, such as Scsi, are never named on their
// own and exist as their parents.
class Registry : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(load("[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0']\n"
                     "Driver = \"atapi\"\n"
                     "[registry.'HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1']\n"
                     "Driver = \"aic78xx\"\n"));
  }
};

TEST_F(Registry, OpenKeysCaseInsensitivelyForReading) {
  struct Case {
    const char* subkey;
    DWORD access;
    LONG result;
  } cases[] = {
      {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", KEY_READ, 0},
      {"hardware\\devicemap\\SCSI\\scsi port 1", KEY_READ, 0},
      {"HARDWARE\\DEVICEMAP\\Scsi", KEY_READ, 0},  // a key above a listed one
      {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2", KEY_READ, 2},
      {"HARDWARE\\DEVICEMAP\\Sc", KEY_READ, 2},
      {"SOFTWARE", KEY_READ, 2},
      {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", KEY_ALL_ACCESS, 5},  // the keys are read-only
  };
  // Names are compared by whole components: Sc is the start of Scsi but no key, so it gives 2.
  // Asking for full access fails with 5 even though the key exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey);
    HKEY key = nullptr;
    // Registry calls return their error code directly, so GetLastError plays no part here.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.subkey, 0, c.access, &key), c.result);
    if (c.result == 0) {
      EXPECT_NE(key, nullptr);
      EXPECT_EQ(RegCloseKey(key), 0);
    }
  }
}

TEST_F(Registry, QueryStringValues) {
  HKEY scsi = nullptr, key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi", 0, KEY_READ, &scsi), 0);
  ASSERT_EQ(RegOpenKeyExA(scsi, "Scsi Port 1", 0, KEY_READ, &key), 0);  // below an open key
  // The size goes in as the room in the buffer and comes out as the length of the value.
  DWORD type = 0, size = 40;
  BYTE data[40] = {};
  EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, data, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  // Seven letters and the terminator make 8.
  EXPECT_EQ(size, 8u);  // the terminator counts
  EXPECT_STREQ(reinterpret_cast<char*>(data), "aic78xx");
  size = 0;
  // Without a buffer the call only reports the size needed, and the starting 0 is no error. The
  // value name matches in lower case too.
  EXPECT_EQ(RegQueryValueExA(key, "driver", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  std::memset(data, 'z', sizeof data);
  // One byte short of the 8 needed. The call returns 234, reports the full size and leaves the
  // buffer as it was, which the fill of z makes visible.
  size = 7;
  EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, data, &size), 234);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[0], 'z');
  // The size was overwritten by the call before, so it is set again.
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, data, &size), 2);
  // Scsi is open and valid but has no values of its own; those of the keys below it are not found
  // through it.
  EXPECT_EQ(RegQueryValueExA(scsi, "Driver", nullptr, &type, data, &size), 2);
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegCloseKey(key), 6);
  // A closed key is refused with 6 for queries as well as for a second close.
  EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, data, &size), 6);
  // Closing the key below did not close the one it was opened from.
  EXPECT_EQ(RegCloseKey(scsi), 0);
}

}  // namespace
}  // namespace platform_test
