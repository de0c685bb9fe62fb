// The temporary image of a build, an update and a refresh, replaced by
// someone else after the run wrote it and before the run moves it in: a copy
// of the old image, a hard link to an image outside the home, a symbolic link
// to one. The run never installs what was planted: it fails with the old
// image in place, or succeeds with the image it wrote itself; the file outside
// the home stays as it was, its attributes too, and what was planted is not
// the run's to remove.
// And the smaller things the same flows owe: a build the image's holder keeps
// from its place leaves no build list, and an update takes a name written with
// slashes as Win32 does.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "demo.h"
#include "exports/status.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::read_file;
using pelcor_test::write_file;

class StagingTest : public pelcor_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("SOURCE_DATE_EPOCH", "946684800", 1);
    std::string error;
    ASSERT_TRUE(write_demo_machine(root, error)) << error;
    ASSERT_TRUE(use_machine(read_file(demo::machine_file(root))));
    ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
    old_image = image();
    // A consistent image outside the home, for links to name; read-only, so
    // that a change of its attributes shows too.
    write_file(outside(), old_image);
    fs::permissions(outside(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // What each flow brings in: a new HAL.DLL, two sectors longer.
    write_file(root / "d" / "I386" / "hal.dll", std::string(5000, 'h'));
  }
  void TearDown() override {
    win::faults::disarm();
    ::unsetenv("SOURCE_DATE_EPOCH");
    clear_image_model();
    bs.cd_boot = false;
    MachineTest::TearDown();
  }
  std::string image() const { return read_file(home() / "KAVRY.ISO"); }
  fs::path outside() const { return root / "elsewhere" / "OTHER.ISO"; }

  std::string old_image;
};

struct flow {
  const char* name;
  const char* temporary;  // the name it writes its image under, in the home
  std::function<bool()> run;  // true when the run reports success
};

const flow flows[] = {
    {"build", "KAVRY.ISO.new", [] { return CreateIsoImage(demo::setup_source) == 1; }},
    {"update", "REWRITE.001", [] { return UpdateIsoImage("D:\\I386\\hal.dll") == 1; }},
    {"refresh", "REWRITE.001",
     [] {
       image_status status = ask_image_status(demo::setup_source, false);
       return !refresh_image(status);
     }},
};

enum class plant { copy_of_old_image, hard_link_outside, symbolic_link_outside };

const char* const plant_names[] = {"ACopyOfTheOldImage", "AHardLinkOutside", "ASymbolicLinkOutside"};

struct planted_case {
  const flow* run;
  plant what;
  friend void PrintTo(const planted_case& c, std::ostream* os) {
    *os << c.run->name << ", " << plant_names[static_cast<int>(c.what)];
  }
};

std::string case_name(const ::testing::TestParamInfo<planted_case>& info) {
  return std::string(info.param.run->name) + "_" + plant_names[static_cast<int>(info.param.what)];
}

std::vector<planted_case> planted_cases() {
  std::vector<planted_case> cases;
  for (const flow& f : flows)
    for (plant p : {plant::copy_of_old_image, plant::hard_link_outside, plant::symbolic_link_outside})
      cases.push_back({&f, p});
  return cases;
}

class PlantedAfterWriting : public StagingTest, public ::testing::WithParamInterface<planted_case> {};

TEST_P(PlantedAfterWriting, IsNeverInstalled) {
  const planted_case& c = GetParam();
  // The image the run makes when nobody interferes.
  ASSERT_TRUE(c.run->run()) << log();
  const std::string own_image = image();
  ASSERT_FALSE(own_image == old_image);
  write_file(home() / "KAVRY.ISO", old_image);

  // The plant goes in once the run has written its image, as it flushes it.
  const fs::path temporary = home() / c.run->temporary;
  const fs::path old_copy = root / "old-copy.iso";
  write_file(old_copy, old_image);
  bool planted = false;
  win::faults::plan plan;
  plan.before_flush = [&] {
    if (planted || !fs::exists(fs::symlink_status(temporary))) return;
    planted = true;
    fs::remove(temporary);
    switch (c.what) {
      case plant::copy_of_old_image: fs::copy_file(old_copy, temporary); break;
      case plant::hard_link_outside: fs::create_hard_link(outside(), temporary); break;
      case plant::symbolic_link_outside: fs::create_symlink(outside(), temporary); break;
    }
  };
  win::faults::arm(plan);
  const bool succeeded = c.run->run();
  win::faults::disarm();

  ASSERT_TRUE(planted) << "the run flushed no temporary image";
  EXPECT_FALSE(fs::is_symlink(home() / "KAVRY.ISO"));
  if (succeeded)
    EXPECT_TRUE(image() == own_image) << "the run reported success without its own image in place";
  else
    EXPECT_TRUE(image() == old_image) << "a failed run changed the image";
  EXPECT_TRUE(read_file(outside()) == old_image) << "the file outside the home changed";
  EXPECT_EQ(fs::status(outside()).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
      << "the attributes of the file outside the home changed";
  EXPECT_TRUE(fs::exists(fs::symlink_status(temporary))) << "the run removed a file it did not create";
}

INSTANTIATE_TEST_SUITE_P(Staging, PlantedAfterWriting, ::testing::ValuesIn(planted_cases()), case_name);

// On Windows another program holding the image open keeps the new one from
// its place; the build list is this run's and goes all the same.
TEST_F(StagingTest, ABuildKeptFromItsPlaceLeavesNoBuildList) {
  const owned_handle holder(win::CreateFileA("C:\\DR\\KAVRY.ISO", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                             win::FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  EXPECT_TRUE(image() == old_image);
  for (const char* left : {"list.txt", "KAVRY.ISO.new"}) EXPECT_FALSE(fs::exists(home() / left)) << left;
}

// Every spelling Win32 takes names the same file to put into the image.
TEST_F(StagingTest, AnUpdateTakesSlashesAsWin32Does) {
  ASSERT_EQ(UpdateIsoImage("D:\\I386\\hal.dll"), 1) << log();
  const std::string updated = image();
  for (const char* name : {"D:/I386/hal.dll", "d:/i386\\HAL.DLL", "D:\\I386//hal.dll"}) {
    write_file(home() / "KAVRY.ISO", old_image);
    EXPECT_EQ(UpdateIsoImage(name), 1) << name << "\n" << log();
    EXPECT_TRUE(image() == updated) << name;
  }
}

}  // namespace
