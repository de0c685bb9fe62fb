// status and refresh on a built demo machine, as a user runs them after
// changing files of the home: what status says and answers, and that after
// refresh the image is what a fresh build of the same home makes, read by
// isoinfo and xorriso, with status answering 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/judges.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::lines_of;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

// A setup information file without marker blocks: the creation flow's
// preparation then leaves it as it is, so that two builds of one home are
// equal byte for byte (the demo's own file gains a ";" on every build).
constexpr const char* plain_sif = "[SourceDisksFiles]\r\nntoskrnl.exe = 1,,,,,,3_,2,0,0\r\n";

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
  return bytes;
}

struct currency_case {
  const char* name;
  std::function<void(const fs::path& demo)> change;
  std::vector<std::string> lines;  // status's output
  int answer;                      // status's exit status
  // After refresh the image equals a fresh build of the home; otherwise
  // refresh leaves it as it was (what it cannot bring in stays as it is).
  bool equals_fresh_build;
  std::vector<pelcor_test::image_file> files;  // what the refreshed image holds
  friend void PrintTo(const currency_case& c, std::ostream* os) { *os << c.name; }
};

constexpr const char* image_name = "C:\\DR\\KAVRY.ISO";

// The demo machine, built.
class BuiltDemo : public pelcor_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    ASSERT_EQ(pelcor("demo " + quote(demo().string())).status, 0);
    // A file large enough to shrink by whole sectors, and a setup
    // information file the preparation leaves alone; then the image built.
    write_file(demo() / "d" / "I386" / "disk.sys", pattern(9000, 1));
    write_file(home() / "txtsetup.sif", plain_sif);
    const run_result built = on_machine("create 'D:\\I386'");
    ASSERT_EQ(built.status, 0) << built.output;
  }
  void TearDown() override {
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempFolderTest::TearDown();
  }

  fs::path demo() const { return root / "demo"; }
  fs::path home() const { return demo() / "c" / "DR"; }
  fs::path image() const { return home() / "KAVRY.ISO"; }

  static run_result pelcor(const std::string& args) {
    return run("env -u PELCOR_MACHINE -u PELCOR_LIBRARY " + quote(PELCOR_HOST_PATH) + " " + args + " </dev/null");
  }
  // Every folder and file of the machine, with its time and bytes.
  std::string machine_state() const {
    return run("cd " + quote(demo().string()) + " && ls -laR --time-style=+%s . && find . -type f | sort | xargs md5sum")
        .output;
  }
  run_result on_machine(const std::string& args) const {
    return pelcor("-q --machine " + quote((demo() / "machine.toml").string()) + " " + args);
  }
};

class Currency : public BuiltDemo, public ::testing::WithParamInterface<currency_case> {};

std::string summary(const std::string& rest) { return std::string(image_name) + ": " + rest; }

TEST_P(Currency, StatusThenRefreshThenAFreshBuild) {
  const currency_case& c = GetParam();
  c.change(demo());
  const std::string before = read_file(image());
  const std::string machine_before = machine_state();

  const run_result status = on_machine("status 'D:\\I386'");
  EXPECT_EQ(status.status, c.answer) << status.output;
  EXPECT_EQ(lines_of(status.output), c.lines) << status.output;
  EXPECT_EQ(read_file(image()), before) << "status changed the image";
  EXPECT_EQ(machine_state(), machine_before) << "status changed the machine";

  const run_result refresh = on_machine("refresh 'D:\\I386'");
  EXPECT_EQ(refresh.status, c.answer == 0 || c.equals_fresh_build ? 0 : 1) << refresh.output;
  EXPECT_FALSE(fs::exists(home() / "REWRITE.001"));
  const std::string refreshed = read_file(image());
  pelcor_test::judge_image(image(), c.files, root / "judged");

  const run_result again = on_machine("status 'D:\\I386'");
  if (c.equals_fresh_build) {
    EXPECT_EQ(again.status, 0) << again.output;
    const run_result fresh = on_machine("create 'D:\\I386'");
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_TRUE(read_file(image()) == refreshed) << "the refreshed image is not the fresh build's";
  } else {
    EXPECT_EQ(again.status, c.answer) << again.output;
    EXPECT_TRUE(refreshed == before) << "refresh changed an image it could not bring up to date";
  }
}

// Appends a line after the template list's last section, as a new file of
// the setup source.
void list_new_file(const fs::path& demo) {
  write_file(demo / "d" / "I386" / "newdrv.sys", "a driver the image does not hold yet\r\n");
  std::string list = read_file(demo / "c" / "DR" / "ZVList.txt");
  write_file(demo / "c" / "DR" / "ZVList.txt", list + "section=NTI386\r\nfile=newdrv.sys,\\I386\r\n");
}

// Inserts a file into the image as the product's insert mode does, then puts
// the template list back.
void insert_extra(const fs::path& demo) {
  const fs::path list = demo / "c" / "DR" / "ZVList.txt";
  const std::string saved = read_file(list);
  write_file(demo / "c" / "NEW" / "EXTRA.TXT", "inserted by hand\r\n");
  write_file(list, "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\HAL.DLL\r\n"
                   "boot_image=BOOTFLP.IMG\r\nfile=C:\\NEW\\EXTRA.TXT,\\I386\r\n");
  const run_result inserted =
      run("env -u PELCOR_LIBRARY " + quote(PELCOR_HOST_PATH) + " -q --machine " +
          quote((demo / "machine.toml").string()) + " create 'D:\\I386' </dev/null");
  ASSERT_EQ(inserted.status, 0) << inserted.output;
  write_file(list, saved);
}

const std::string grown = pattern(5000, 2);
const std::string shrunk = pattern(100, 3);
const std::string new_sif = std::string(plain_sif) + std::string(3000, ';') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Host, Currency,
    ::testing::Values(
        currency_case{"NothingChanged", [](const fs::path&) {}, {summary("current, 23 files the same")}, 0, true, {}},
        currency_case{"OneFileGrownSoLaterExtentsMove",
                      [](const fs::path& d) { write_file(d / "d" / "I386" / "ntoskrnl.exe", grown); },
                      {"changed           \\I386\\NTOSKRNL.EXE  D:\\I386\\NTOSKRNL.EXE",
                       summary("not current, 22 files the same, 1 changed")},
                      1,
                      true,
                      {{"/I386/NTOSKRNL.EXE", grown}}},
        currency_case{"OneFileShrunk",
                      [](const fs::path& d) { write_file(d / "d" / "I386" / "disk.sys", shrunk); },
                      {"changed           \\I386\\DISK.SYS  D:\\I386\\DISK.SYS",
                       summary("not current, 22 files the same, 1 changed")},
                      1,
                      true,
                      {{"/I386/DISK.SYS", shrunk}}},
        currency_case{"ASourceDeleted",
                      [](const fs::path& d) { fs::remove(d / "c" / "DR" / "drinfo.txt"); },
                      {"source missing    \\DR\\DRINFO.TXT  C:\\DR\\DRINFO.TXT",
                       summary("not current, 22 files the same, 1 source missing")},
                      1,
                      false,
                      {}},
        currency_case{"AListedFileNotInTheImage", list_new_file,
                      {"not in the image  \\I386\\NEWDRV.SYS  D:\\I386\\NEWDRV.SYS",
                       summary("not current, 23 files the same, 1 not in the image")},
                      1,
                      false,
                      {}},
        currency_case{"AnExtraFileInsertedEarlier", insert_extra,
                      {"not listed        \\I386\\EXTRA.TXT", summary("current, 23 files the same, 1 not listed")},
                      0,
                      false,
                      {{"/I386/EXTRA.TXT", "inserted by hand\r\n"}}},
        currency_case{"AChangedSetupInformationFile",
                      [](const fs::path& d) { write_file(d / "c" / "DR" / "txtsetup.sif", new_sif); },
                      {"changed           \\TXTSETUP.SIF  C:\\DR\\\\TXTSETUP.SIF",
                       summary("not current, 22 files the same, 1 changed")},
                      1,
                      true,
                      {{"/TXTSETUP.SIF", new_sif}}},
        currency_case{"TwoFilesOfTheSameSizeWithOtherBytes",
                      [](const fs::path& d) {
                        for (const char* name : {"hal.dll", "setupdd.sys"}) {
                          std::string bytes = read_file(d / "d" / "I386" / name);
                          std::reverse(bytes.begin(), bytes.end());
                          write_file(d / "d" / "I386" / name, bytes);
                        }
                      },
                      {"changed           \\I386\\HAL.DLL  D:\\I386\\HAL.DLL",
                       "changed           \\I386\\SETUPDD.SYS  D:\\I386\\SETUPDD.SYS",
                       summary("not current, 21 files the same, 2 changed")},
                      1,
                      true,
                      {}},
        currency_case{"TwoChangesAtOnce",
                      [](const fs::path& d) {
                        write_file(d / "d" / "I386" / "ntoskrnl.exe", grown);
                        write_file(d / "d" / "I386" / "disk.sys", shrunk);
                      },
                      {"changed           \\I386\\NTOSKRNL.EXE  D:\\I386\\NTOSKRNL.EXE",
                       "changed           \\I386\\DISK.SYS  D:\\I386\\DISK.SYS",
                       summary("not current, 21 files the same, 2 changed")},
                      1,
                      true,
                      {{"/I386/NTOSKRNL.EXE", grown}, {"/I386/DISK.SYS", shrunk}}}),
    [](const ::testing::TestParamInfo<currency_case>& info) { return std::string(info.param.name); });

// What status and refresh cannot compare is said, with exit status 1, and
// nothing in the home changes.
TEST_F(BuiltDemo, WhatCannotBeComparedIsSaid) {
  struct refusal {
    const char* name;
    std::function<void()> make;
    const char* said;
  };
  const std::string built = read_file(image());
  const std::string list = read_file(home() / "ZVList.txt");
  std::string damaged = built;
  damaged.replace(32768, 4, "junk");
  const std::vector<refusal> refusals = {
      {"no image", [&] { fs::remove(image()); }, "there is no image C:\\DR\\KAVRY.ISO to compare with"},
      {"no template list", [&] { fs::remove(home() / "ZVList.txt"); },
       "the template list C:\\DR\\ZVList.txt cannot be read"},
      {"an insert list", [&] { write_file(home() / "ZVList.txt", "outputfile=KAVRY.ISO\r\nmode=insert\r\n"); },
       "is not in create mode"},
      {"a damaged image", [&] { write_file(image(), damaged); }, "sector 16 is not a primary volume descriptor"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    write_file(image(), built);
    write_file(home() / "ZVList.txt", list);
    r.make();
    const bool had_image = fs::exists(image());
    const std::string before = had_image ? read_file(image()) : "";
    for (const char* command : {"status 'D:\\I386'", "refresh 'D:\\I386'"}) {
      const run_result result = on_machine(command);
      EXPECT_EQ(result.status, 1) << command << "\n" << result.output;
      EXPECT_NE(result.output.find(r.said), std::string::npos) << command << "\n" << result.output;
      EXPECT_EQ(fs::exists(image()), had_image);
      if (had_image) {
        EXPECT_TRUE(read_file(image()) == before) << command;
      }
      EXPECT_FALSE(fs::exists(home() / "REWRITE.001")) << command;
    }
  }
}

}  // namespace
