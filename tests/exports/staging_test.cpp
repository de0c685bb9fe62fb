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
#include "format/reader.h"
#include "iso/builder.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "support/fixture.h"
#include "support/judges.h"
#include "update/update.h"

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

// A link to the image outside the home, planted at the temporary name in the
// moment between the run's clearing of the name and its creation of the
// file: the creation is exclusive, so the run makes nothing there and fails;
// the file outside stays as it was and the old image in place.
class PlantedAtCreation : public StagingTest, public ::testing::WithParamInterface<const flow*> {};

TEST_P(PlantedAtCreation, IsNeverFollowed) {
  const flow& f = *GetParam();
  const std::string temporary = std::string("C:\\DR\\") + f.temporary;
  const fs::path host_temporary = home() / f.temporary;
  // Writable, so that only the exclusive creation keeps the run out of it.
  fs::permissions(outside(), fs::perms::owner_read | fs::perms::owner_write);
  bool planted = false;
  win::faults::plan plan;
  plan.before_create = [&](const char* name) {
    if (planted || temporary != name) return;
    planted = true;
    fs::create_symlink(outside(), host_temporary);
  };
  win::faults::arm(plan);
  const bool succeeded = f.run();
  win::faults::disarm();
  ASSERT_TRUE(planted) << "the run created no temporary image";
  EXPECT_FALSE(succeeded);
  EXPECT_TRUE(image() == old_image) << "a failed run changed the image";
  EXPECT_TRUE(read_file(outside()) == old_image) << "the file outside the home changed";
  EXPECT_TRUE(fs::is_symlink(host_temporary)) << "the run removed a link it did not make";
}

INSTANTIATE_TEST_SUITE_P(Staging, PlantedAtCreation, ::testing::Values(&flows[0], &flows[1], &flows[2]),
                         [](const ::testing::TestParamInfo<const flow*>& info) { return std::string(info.param->name); });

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

namespace {

// The flows that end with the swap of REWRITE.001 (an update, an insertion
// and a refresh) check the image before the swap: a rewritten image damaged
// before its check never takes the place of the old one, and one that would
// carry a finding the old image did not have neither.
class CheckedBeforeTheSwap : public StagingTest {
 protected:
  void SetUp() override {
    StagingTest::SetUp();
    write_file(root / "c" / "NEW" / "NEW.TXT", std::string(3000, 'n'));
  }
  struct swap_flow {
    const char* name;
    std::function<bool()> run;
  };
  std::vector<swap_flow> swap_flows() {
    return {
        {"update", [] { return UpdateIsoImage("D:\\I386\\hal.dll") == 1; }},
        {"insertion",
         [this] {
           clear_image_model();
           add_dir("\\", 1);
           write_file(home() / "list.txt",
                      "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\DR\\DRINFO.TXT\r\n"
                      "boot_image=C:\\DR\\BOOTFLP.IMG\r\nfile=C:\\NEW\\NEW.TXT,\\DR\r\n");
           return parse_cfg("C:\\DR\\list.txt", change_image) == cfg_outcome::image_changed;
         }},
        {"refresh",
         [] {
           image_status status = ask_image_status(demo::setup_source, false);
           return !refresh_image(status);
         }},
    };
  }
  // Changes one byte of REWRITE.001 once the flow has written it, as it
  // flushes it, before the check reads it.
  void damage_before_the_check(std::size_t offset, char value) {
    win::faults::plan plan;
    plan.before_flush = [this, offset, value, done = false]() mutable {
      const fs::path rewrite = home() / "REWRITE.001";
      if (done || !fs::exists(rewrite)) return;
      done = true;
      std::string bytes = read_file(rewrite);
      bytes[offset] = value;
      write_file(rewrite, bytes);
    };
    win::faults::arm(plan);
  }
  // Where the record of a file of the image starts.
  static std::size_t record_of(const std::string& image, const char* path) {
    image_tree tree;
    EXPECT_FALSE(read_image(pelcor_test::memory_reader(image), image.size(), tree));
    const image_node* node = tree.resolve_path(path);
    EXPECT_NE(node, nullptr) << path;
    return node ? std::size_t{tree.dir_by_number(node->parent)->extent} * 2048 + node->record_offset : 0;
  }
};

TEST_F(CheckedBeforeTheSwap, ADamagedRewriteNeverTakesThePlace) {
  for (const swap_flow& f : swap_flows()) {
    SCOPED_TRACE(f.name);
    write_file(home() / "KAVRY.ISO", old_image);
    ASSERT_TRUE(f.run()) << log();  // the flow changes the image when nothing interferes
    write_file(home() / "KAVRY.ISO", old_image);
    const std::size_t from = log().size();  // what this run logs
    damage_before_the_check(15 * 2048 + 28, 0x77);  // the catalog's checksum
    EXPECT_FALSE(f.run());
    win::faults::disarm();
    EXPECT_TRUE(image() == old_image) << "a damaged image took the place of the old one";
    EXPECT_FALSE(fs::exists(home() / "REWRITE.001"));
    const std::string text = log();
    EXPECT_NE(text.find("Update: C:\\DR\\REWRITE.001: boot catalog: the validation entry's checksum is wrong\r\n", from),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Update: C:\\DR\\REWRITE.001 is not consistent, it does not replace C:\\DR\\KAVRY.ISO.\r\n", from),
              std::string::npos)
        << text;
  }
}

// The old image has a field outside the standard (a date out of range): the
// rewritten image may keep it, and only it.
TEST_F(CheckedBeforeTheSwap, ARewriteKeepsOnlyTheFindingsTheOldImageHad) {
  std::string dated = old_image;
  dated[record_of(dated, "\\DR\\DRINFO.TXT") + 18 + 1] = 13;  // month 13
  const std::size_t other = record_of(dated, "\\CDTAG.1") + 18 + 1;
  for (const swap_flow& f : swap_flows()) {
    SCOPED_TRACE(f.name);
    write_file(home() / "KAVRY.ISO", dated);
    ASSERT_TRUE(f.run()) << log();  // the old finding is kept
    write_file(home() / "KAVRY.ISO", dated);
    const std::size_t from = log().size();
    damage_before_the_check(other, 13);
    EXPECT_FALSE(f.run());
    win::faults::disarm();
    EXPECT_TRUE(image() == dated) << "an image with a new finding took the place of the old one";
    EXPECT_NE(log().find("Update: C:\\DR\\REWRITE.001: /CDTAG.1: Recording Date and Time out of range\r\n", from),
              std::string::npos)
        << log();
  }
}

// A refresh that would bring in a boot image of zeros: the image would not
// boot where the old one would, and stays as it was.
TEST_F(CheckedBeforeTheSwap, ABootImageOfZerosIsNotBroughtIn) {
  write_file(home() / "BOOTFLP.IMG", std::string(1474560, '\0'));
  image_status status = ask_image_status(demo::setup_source, false);
  EXPECT_TRUE(refresh_image(status));
  EXPECT_TRUE(image() == old_image);
  const std::string text = log();
  EXPECT_NE(text.find("Update: C:\\DR\\REWRITE.001: would not boot: the first sector of \\BOOTFLP.IMG, the floppy the "
                      "boot catalog emulates, does not end with 55 AA\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Update: 'C:\\DR\\REWRITE.001' would not boot where the image it replaces would; it does not "
                      "take its place.\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
