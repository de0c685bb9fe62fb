// The refresh under every fault the disk can throw at it: full after any
// number of bytes, a read error at any point, a refused rename. Each time
// the image is either as it was or exactly what the clean refresh made of
// it, and no REWRITE.001 is left behind. The status question itself writes
// nothing, not even the log, and a bad sector under a source, the image or
// a disk makes it a question it cannot answer, never "changed".
#include <algorithm>
#include <cstdlib>
#include <string>

#include "demo.h"
#include "frame/frame.h"
#include "exports/status.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "support/fixture.h"
#include "support/sweep.h"

namespace {

using pelcor_test::describe;
using pelcor_test::fault_point;
using pelcor_test::read_file;
using pelcor_test::write_file;

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed)) % 253);
  return bytes;
}

// The demo machine, built, with one file grown and one shrunk since.
class RefreshTest : public pelcor_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    std::string error;
    ASSERT_TRUE(write_demo_machine(root, error)) << error;
    write_file(root / "d" / "I386" / "disk.sys", pattern(9000, 1));
    ASSERT_TRUE(use_machine(read_file(demo::machine_file(root))));
    ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
    kernel_as_built = read_file(root / "d" / "I386" / "ntoskrnl.exe");
    write_file(root / "d" / "I386" / "ntoskrnl.exe", pattern(7000, 2));
    write_file(root / "d" / "I386" / "disk.sys", pattern(300, 3));
  }
  void TearDown() override {
    win::faults::disarm();
    ::unsetenv("SOURCE_DATE_EPOCH");
    clear_image_model();
    bs.cd_boot = false;
    MachineTest::TearDown();
  }
  std::string kernel_as_built;
  std::string image() const { return read_file(home() / "KAVRY.ISO"); }
  void put_image(const std::string& bytes) const { write_file(home() / "KAVRY.ISO", bytes); }
  bool rewrite_left() const { return pelcor_test::fs::exists(home() / "REWRITE.001"); }

  // Asks, then refreshes; 1 when the refresh went through.
  static int refresh() {
    image_status status = ask_image_status(demo::setup_source, false);
    return refresh_image(status) ? 0 : 1;
  }
};

TEST_F(RefreshTest, StatusWritesNothingNotEvenTheLog) {
  const std::string log_before = log();
  win::faults::plan counting;
  win::faults::arm(counting);
  const image_status status = ask_image_status(demo::setup_source);
  const win::faults::tally counted = win::faults::counted();
  win::faults::disarm();
  EXPECT_EQ(counted.writes, 0u);
  EXPECT_EQ(counted.renames, 0u);
  EXPECT_EQ(log(), log_before);
  EXPECT_FALSE(status.current());
  EXPECT_EQ(status.count(file_currency::changed), 2);
}

// A read error is no answer: under a source, under the image's copy of a
// file or under the disk whose layout is asked, status cannot tell, and says
// what it could not read.
TEST_F(RefreshTest, AReadErrorIsNoAnswer) {
  struct bad_sector {
    const char* name;
    pelcor_test::fs::path under;
    const char* said;
  };
  const std::vector<bad_sector> cases = {
      {"a source", root / "d" / "I386" / "hal.dll", "D:\\I386\\HAL.DLL or its copy \\I386\\HAL.DLL in the image cannot be read"},
      {"the image", home() / "KAVRY.ISO", "the image C:\\DR\\KAVRY.ISO cannot be read: sector 16 cannot be read"},
      {"a disk", demo::machine_file(root).parent_path() / "disk0.img", "the layout of disk 0 cannot be read (error 30)"},
  };
  for (const bad_sector& c : cases) {
    SCOPED_TRACE(c.name);
    win::faults::plan bad;
    bad.unreadable = {c.under.string()};
    win::faults::arm(bad);
    const image_status status = ask_image_status(demo::setup_source);
    win::faults::disarm();
    ASSERT_TRUE(status.fault.has_value());
    EXPECT_EQ(*status.fault, c.said);
    EXPECT_FALSE(status.current());
  }
}

// The log says for each file what its single update says, in order, around
// the one pass; a current image is then left alone.
TEST_F(RefreshTest, TheLogTellsEveryReplacementInOrder) {
  ASSERT_EQ(refresh(), 1) << log();
  std::vector<std::string> told;
  for (const std::string& line : pelcor_test::lines_of(log())) {
    for (const char* start : {"Updating the kavry.iso file with ", "Replacing ", "Finished Updating", "Update: "})
      if (line.rfind(start, 0) == 0) told.push_back(line);
  }
  const std::vector<std::string> expected = {
      "Updating the kavry.iso file with D:\\I386\\NTOSKRNL.EXE file.",
      "Replacing \\I386\\NTOSKRNL.EXE",
      "Updating the kavry.iso file with D:\\I386\\DISK.SYS file.",
      "Replacing \\I386\\DISK.SYS",
      "Update: 'C:\\DR\\REWRITE.001' is consistent.",
      "Finished Updating the kavry.iso file with  file.",
      "Finished Updating the kavry.iso file with  file.",
  };
  EXPECT_EQ(told, expected) << log();

  const std::string refreshed = image();
  pelcor_test::fs::remove(home() / "PELCOR.log");
  reset_frame_state();
  ASSERT_EQ(refresh(), 1);
  EXPECT_TRUE(image() == refreshed);
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "PELCOR.log")) << "a refresh with nothing to do wrote the log";
}

// Files of the same size only: they are compared in order up to the first
// that differs before anything is written, the rest while the image is
// copied; each that differs is told as its update tells it, those found
// during the copy once it is done.
TEST_F(RefreshTest, FilesOfTheSameSizeAreToldBeforeAndAfterTheCopy) {
  write_file(root / "d" / "I386" / "ntoskrnl.exe", kernel_as_built);
  write_file(root / "d" / "I386" / "disk.sys", pattern(9000, 4));
  std::string hal = read_file(root / "d" / "I386" / "hal.dll");
  std::reverse(hal.begin(), hal.end());
  write_file(root / "d" / "I386" / "hal.dll", hal);
  ASSERT_EQ(refresh(), 1) << log();
  std::vector<std::string> told;
  for (const std::string& line : pelcor_test::lines_of(log())) {
    if (line.rfind("Copying upto", 0) == 0) told.push_back("Copying upto");
    if (line.rfind("Replacing ", 0) == 0 || line.rfind("Update: ", 0) == 0) told.push_back(line);
  }
  const std::vector<std::string> expected = {
      "Replacing \\I386\\HAL.DLL",
      "Copying upto",
      "Replacing \\I386\\DISK.SYS",
      "Update: 'C:\\DR\\REWRITE.001' is consistent.",
  };
  EXPECT_EQ(told, expected) << log();
  EXPECT_TRUE(ask_image_status(demo::setup_source).current());
}

TEST_F(RefreshTest, AFailureAnywhereLeavesTheOldImage) {
  const std::string before = image();
  const std::vector<std::string> spared = {(home() / "PELCOR.log").string()};
  win::faults::plan counting;
  counting.spared = spared;
  win::faults::arm(counting);
  ASSERT_EQ(refresh(), 1) << log();
  const win::faults::tally clean = win::faults::counted();
  win::faults::disarm();
  const std::string refreshed = image();
  ASSERT_FALSE(refreshed == before);
  ASSERT_EQ(clean.renames, 1u) << "one swap";

  const std::vector<fault_point> points = pelcor_test::points_of(clean);
  for (const fault_point& point : points) {
    SCOPED_TRACE(describe(point));
    put_image(before);
    win::faults::arm(pelcor_test::plan_for(point, spared));
    const int result = refresh();
    win::faults::disarm();
    const std::string now = image();
    EXPECT_FALSE(rewrite_left());
    if (result == 1) {
      EXPECT_TRUE(now == refreshed) << "the image is neither the old one nor the refreshed one";
    } else {
      EXPECT_TRUE(now == before) << "a failed refresh changed the image";
      EXPECT_NE(log().find(pelcor_test::logged_code(point)), std::string::npos) << "the log does not say why\n" << log();
    }
  }
  RecordProperty("fault_points", static_cast<int>(points.size()));
}

}  // namespace
