// Names the library creates in the home, found taken before a run: a link to
// a file outside the home or to the image, a hard link to either, a pipe, a device
// or a folder, at each name each flow creates. Run by the host program on the
// demo machine, each run bounded in time (a pipe opened for writing would
// wait forever): nothing outside the home changes, the image is the old one
// byte for byte or a sound new one, and the output says what to remove.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using pelcor_test::contains;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::run_result;
using pelcor_test::write_file;

constexpr const char* outside_bytes = "a file outside the home, never to be written\n";
constexpr int time_bound_seconds = 60;
constexpr int timed_out = 124;  // timeout(1)'s status for a run it stopped

// A line of the output names the entry, says it is in the way and to remove it.
bool names_in_the_way(const std::string& output, const std::string& name) {
  for (const std::string& line : pelcor_test::lines_of(output))
    if (contains(line, "\\" + name) && contains(line, " is in the way ") && contains(line, "remove")) return true;
  return false;
}

// Whether this user may make device nodes (root may; CI runs as root).
bool can_make_devices(const fs::path& folder) {
  const fs::path probe = folder / "device-probe";
  const bool made = ::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::remove(probe);
  return made;
}

enum class Plant { link_outside, link_to_image, hard_link_to_image, hard_link_outside, pipe, device, folder };

const char* plant_name(Plant p) {
  switch (p) {
    case Plant::link_outside: return "a symbolic link to a file outside the home";
    case Plant::link_to_image: return "a symbolic link to the image";
    case Plant::hard_link_to_image: return "a hard link to the image";
    case Plant::hard_link_outside: return "a hard link to a file outside the home";
    case Plant::pipe: return "a pipe";
    case Plant::device: return "a device";
    case Plant::folder: return "a folder";
  }
  return "?";
}

constexpr Plant every_plant[] = {Plant::link_outside,      Plant::link_to_image, Plant::hard_link_to_image,
                                 Plant::hard_link_outside, Plant::pipe,          Plant::device,
                                 Plant::folder};

// A flow as a user starts it on the demo machine.
struct flow {
  const char* name;
  const char* image;   // the image it builds or changes, in the home
  const char* result;  // the export's result line on success
  bool changes_image;  // an update or insertion: the new image differs from the old
  const char* demo;    // the demo's options
  // Makes the home ready for the flow (after the demo) and answers the
  // command's arguments.
  std::function<std::string(const fs::path& demo)> prepare;
};

const flow create_flow{"create", "KAVRY.ISO", "CreateIsoImage: 1", false, "",
                       [](const fs::path&) { return std::string("create 'D:\\I386'"); }};

const flow w2k_create_flow{"create (Windows 2000)", "KAVRY.ISO", "CreateIsoImage: 1", false, "--os-version 5",
                           [](const fs::path&) { return std::string("--os-version 5 create 'D:\\I386'"); }};

const flow cd_create_flow{"create (CD boot)", "CDBOOT.ISO", "CreateIsoImage: 1", false, "", [](const fs::path& demo) {
                            const fs::path home = demo / "c" / "DR";
                            write_file(home / "CDBOOT.INI", "");
                            fs::copy_file(home / "KAVRY.ISO", home / "CDBOOT.ISO");
                            return std::string("create 'D:\\I386'");
                          }};

const flow update_flow{"update", "KAVRY.ISO", "UpdateIsoImage: 1", true, "", [](const fs::path& demo) {
                         write_file(demo / "c" / "NEW" / "NTOSKRNL.EXE", std::string(10000, 'K'));
                         return std::string("update 'C:\\NEW\\NTOSKRNL.EXE'");
                       }};

const flow insert_flow{"insertion", "KAVRY.ISO", "CreateIsoImage: 1", true, "", [](const fs::path& demo) {
                         write_file(demo / "c" / "NEW" / "README.TXT", std::string(5000, 'N'));
                         write_file(demo / "c" / "DR" / "ZVList.txt",
                                    "outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\HAL.DLL\r\n"
                                    "boot_image=BOOTFLP.IMG\r\nfile=C:\\NEW\\README.TXT,\\I386\r\n");
                         return std::string("create 'D:\\I386'");
                       }};

// A name a flow creates in the home.
struct created_name {
  const flow* by;
  const char* name;
  // Without it the flow cannot go on: refused, the export fails and the
  // image stays as it was. The others (the log, the snapshot, the signature,
  // the edited setup file) are given up alone.
  bool needed;
  // The file the flow holds open while it creates the name (the image an
  // update reads): a hard link to it cannot be removed while it is open.
  bool image_open = false;
};

const created_name created_names[] = {
    {&create_flow, "PELCOR.log", false},
    {&create_flow, "_ZZDRSGN.new", false},
    {&create_flow, "partinfo.ppp.new", false},
    {&create_flow, "txtsetup.sif1", false},
    {&create_flow, "list.txt", true},
    {&create_flow, "KAVRY.ISO.new", true},
    {&cd_create_flow, "CDBOOT.ISO.new", true},
    {&w2k_create_flow, "qem.w2k.new", true},
    {&w2k_create_flow, "bootdisk.w2k/obdrsign.new", true},
    {&update_flow, "PELCOR.log", false},
    {&update_flow, "partinfo.ppp.new", false},
    {&update_flow, "list.txt", true},
    {&update_flow, "REWRITE.001", true, true},
    {&insert_flow, "list.txt", true},
    {&insert_flow, "REWRITE.001", true, true},
};

struct planted_case {
  created_name at;
  Plant plant;
  friend void PrintTo(const planted_case& c, std::ostream* os) {
    *os << c.at.by->name << ", " << c.at.name << ": " << plant_name(c.plant);
  }
};

std::vector<planted_case> every_case() {
  std::vector<planted_case> cases;
  for (const created_name& n : created_names)
    for (Plant p : every_plant) cases.push_back({n, p});
  return cases;
}

class PlantedNames : public pelcor_test::TempFolderTest {
 protected:
  fs::path demo() const { return root / "demo"; }
  fs::path home() const { return demo() / "c" / "DR"; }
  fs::path outside() const { return root / "outside.txt"; }

  // Runs the host program on the demo machine, stopped after the time bound.
  run_result pelcor(const std::string& args) {
    return run("cd " + quote(demo().string()) + " && env -u PELCOR_MACHINE -u PELCOR_LIBRARY timeout " +
               std::to_string(time_bound_seconds) + " " + quote(PELCOR_HOST_PATH) + " --machine machine.toml --home " +
               quote(home().string()) + " " + args + " </dev/null");
  }

  void make_demo(const std::string& options = "") {
    const run_result r =
        run("env -u PELCOR_MACHINE " + quote(PELCOR_HOST_PATH) + " " + options + " demo " + quote(demo().string()));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fs::exists(home() / "KAVRY.ISO")) << r.output;
    write_file(outside(), outside_bytes);
  }

  void plant(Plant p, const fs::path& at, const fs::path& image) {
    fs::remove_all(at);
    switch (p) {
      case Plant::link_outside: fs::create_symlink(outside(), at); break;
      case Plant::link_to_image: fs::create_symlink(image, at); break;
      case Plant::hard_link_to_image: fs::create_hard_link(image, at); break;
      case Plant::hard_link_outside: fs::create_hard_link(outside(), at); break;
      case Plant::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
      // The null device under another name: an image written there is lost.
      case Plant::device: ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod"; break;
      case Plant::folder: fs::create_directory(at); break;
    }
  }

  void expect_sound_image(const fs::path& image) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(image))) << image;
    const run_result checked = run(quote(PELCOR_HOST_PATH) + " check " + quote(image.string()));
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
};

class PlantedName : public PlantedNames, public ::testing::WithParamInterface<planted_case> {};

TEST_P(PlantedName, IsNeverFollowedAndNeverCostsTheImage) {
  const planted_case& c = GetParam();
  if (c.plant == Plant::device && !can_make_devices(root)) GTEST_SKIP() << "device nodes cannot be made here";
  ASSERT_NO_FATAL_FAILURE(make_demo(c.at.by->demo));
  const std::string args = c.at.by->prepare(demo());
  const fs::path image = home() / c.at.by->image;
  const fs::path at = home() / c.at.name;
  const std::string leaf = at.filename().string();
  const std::string old_image = read_file(image);
  ASSERT_NO_FATAL_FAILURE(plant(c.plant, at, image));

  // The library's messages shown: a name in the way is told even where the
  // run goes on without the file.
  const run_result r = pelcor("--verbose " + args);
  ASSERT_NE(r.status, timed_out) << "the run did not end within " << time_bound_seconds << " s:\n" << r.output;

  const bool refused = c.plant == Plant::pipe || c.plant == Plant::device || c.plant == Plant::folder ||
                       (c.plant == Plant::hard_link_to_image && c.at.image_open);

  // Nothing outside the home changed, whatever happened inside it.
  EXPECT_EQ(read_file(outside()), outside_bytes);
  EXPECT_EQ(fs::hard_link_count(outside()), c.plant == Plant::hard_link_outside && refused ? 2u : 1u);

  if (refused) {
    // Left where it was, and named in a line that says to remove it.
    EXPECT_TRUE(names_in_the_way(r.output, leaf)) << r.output;
    if (c.plant == Plant::pipe) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at)));
    }
    if (c.plant == Plant::device) {
      EXPECT_TRUE(fs::is_character_file(fs::symlink_status(at)));
    }
    if (c.plant == Plant::folder) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
    }
    if (std::string(c.at.name) != "PELCOR.log") {
      EXPECT_TRUE(names_in_the_way(read_file(home() / "PELCOR.log"), leaf));
    }
  } else {
    EXPECT_FALSE(contains(r.output, "is in the way")) << r.output;
    // The name was made afresh: no link is left, and nothing shares the file.
    const fs::file_status s = fs::symlink_status(at);
    EXPECT_FALSE(fs::is_symlink(s));
    if (fs::is_regular_file(s)) {
      EXPECT_EQ(fs::hard_link_count(at), 1u);
    }
  }

  if (refused && c.at.needed) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(image)));
    EXPECT_TRUE(read_file(image) == old_image) << "the image changed";
  } else {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains("\n" + r.output, std::string("\n") + c.at.by->result + "\n")) << r.output;
    expect_sound_image(image);
    if (c.at.by->changes_image) {
      EXPECT_FALSE(read_file(image) == old_image) << "the image did not change";
    }
  }
  // The flow's own leftovers are gone whatever happened.
  if (std::string(c.at.name) != "REWRITE.001" && !refused) {
    EXPECT_FALSE(fs::exists(home() / "REWRITE.001"));
  }
}

INSTANTIATE_TEST_SUITE_P(Host, PlantedName, ::testing::ValuesIn(every_case()));

// The image itself may be a link, by an administrator's choice: a build, an
// update or an insertion replaces the link by the new image, and the file it
// named stays as it was.
class LinkedImage : public PlantedNames, public ::testing::WithParamInterface<const flow*> {};

TEST_P(LinkedImage, IsReplacedByTheNewImageAndItsTargetKept) {
  const flow& f = *GetParam();
  ASSERT_NO_FATAL_FAILURE(make_demo());
  const std::string args = f.prepare(demo());
  const fs::path image = home() / f.image;
  const fs::path stored = root / "store" / f.image;
  fs::create_directories(stored.parent_path());
  fs::rename(image, stored);
  fs::create_symlink(stored, image);
  const std::string old_image = read_file(stored);

  const run_result r = pelcor(args);
  ASSERT_NE(r.status, timed_out) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains("\n" + r.output, std::string("\n") + f.result + "\n")) << r.output;
  expect_sound_image(image);
  EXPECT_TRUE(read_file(stored) == old_image) << "the link's target changed";
  if (f.changes_image) {
    EXPECT_FALSE(read_file(image) == old_image);
  }
}

INSTANTIATE_TEST_SUITE_P(Host, LinkedImage, ::testing::Values(&create_flow, &update_flow, &insert_flow),
                         [](const ::testing::TestParamInfo<const flow*>& info) {
                           return std::string(info.param == &create_flow   ? "Create"
                                              : info.param == &update_flow ? "Update"
                                                                           : "Insertion");
                         });

}  // namespace
