// The build list reader meeting a replace or an insert line: for each mode and
// each state of the image the list names, the outcome and every message the
// reading logs, in their order, from "Enter parse_cfg()" to the last.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "iso/builder.h"
#include "update_fixture.h"

namespace update_test {
namespace {

enum class list_mode { replace, insert };

// The state the image is left in before the list is read.
enum class image_state { sound, missing, a_folder, truncated, damaged_descriptor };

struct list_case {
  const char* what;
  list_mode mode;
  image_state state;
  cfg_outcome outcome;
  // The messages after the opening two, as the library writes them (with
  // their own line ends, if any); the log adds a line feed to each.
  std::vector<std::string> messages;
  friend void PrintTo(const list_case& c, std::ostream* os) { *os << c.what; }
};

// The tree: BOOT.IMG at 23 (2 sectors), NTLDR at 25 (3 sectors), ACPI.SYS
// at 28 (2 sectors) in \I386; 30 sectors in all.
const std::vector<tree_file> tree = {{"NTLDR", "\\", pattern(5000, 2)}, {"ACPI.SYS", "\\I386", pattern(3000, 3)}};

const char* const replace_list =
    "outputfile=KAVRY.ISO\nmode=replace\nboot_image=C:\\DR\\boot.img\nfile=C:\\NEW\\acpi.sys,\\I386\n";
const char* const insert_list =
    "outputfile=KAVRY.ISO\nmode=insert\ninsert_location=\\I386\\ACPI.SYS\nboot_image=C:\\DR\\boot.img\n"
    "file=C:\\NEW\\new.txt,\\I386\n";

// Every reading starts with these two messages, from the list's first line.
const std::vector<std::string> opening = {"Enter parse_cfg()\r\n", "parse_cfg: output file is KAVRY.ISO\n"};

const char* const consistent = "Update: 'C:\\DR\\REWRITE.001' is consistent.\r\n";
const char* const swapped = "Update:Reseting attribute of C:\\DR\\REWRITE.001\n";
const char* const left_as_it_was = "parse_cfg: C:\\DR\\KAVRY.ISO is left as it was.\r\n";
const char* const too_short =
    "read_image_structure: the Volume Space Size is 30 sectors, but the image holds only 59392 bytes, the image is "
    "left as it is.";
const char* const no_descriptor =
    "read_image_structure: sector 16 is not a primary volume descriptor, the image is left as it is.";

const list_case cases[] = {
    {"replace, the image sound", list_mode::replace, image_state::sound, cfg_outcome::image_changed,
     {"Replacing \\I386\\ACPI.SYS\n", "Copying upto (30)", "Altering size of file to 6000 bytes.", consistent,
      swapped}},
    {"replace, the image missing", list_mode::replace, image_state::missing, cfg_outcome::image_unopened,
     {"parse_cfg: Couldn't open CD image KAVRY.ISO at line 4\n"}},
    {"replace, a folder in its place", list_mode::replace, image_state::a_folder, cfg_outcome::image_unopened,
     {"parse_cfg: CD image KAVRY.ISO at line 4 is not a regular file\n"}},
    {"replace, the image truncated", list_mode::replace, image_state::truncated, cfg_outcome::image_unchanged,
     {too_short, left_as_it_was}},
    {"replace, its primary descriptor damaged", list_mode::replace, image_state::damaged_descriptor,
     cfg_outcome::image_unchanged, {no_descriptor, left_as_it_was}},
    {"insert, the image sound", list_mode::insert, image_state::sound, cfg_outcome::image_changed,
     {"Adding file at [\\I386], from [C:\\NEW\\NEW.TXT], after file [\\I386\\ACPI.SYS] in image.",
      "Copying up to extent 22", "34, 34", "68, 68", "110, 110", "Copying upto (30)", consistent, swapped}},
    {"insert, the image missing", list_mode::insert, image_state::missing, cfg_outcome::image_unopened,
     {"parse_cfg: Couldn't open CD image KAVRY.ISO at line 5\n"}},
    {"insert, a folder in its place", list_mode::insert, image_state::a_folder, cfg_outcome::image_unopened,
     {"parse_cfg: CD image KAVRY.ISO at line 5 is not a regular file\n"}},
    {"insert, the image truncated", list_mode::insert, image_state::truncated, cfg_outcome::image_unchanged,
     {too_short, left_as_it_was}},
    {"insert, its primary descriptor damaged", list_mode::insert, image_state::damaged_descriptor,
     cfg_outcome::image_unchanged, {no_descriptor, left_as_it_was}},
};

class ListChanges : public UpdateTest, public ::testing::WithParamInterface<list_case> {};

TEST_P(ListChanges, LogInOrder) {
  const list_case& c = GetParam();
  build_tree(pattern(4096, 1), tree);
  put("c/NEW/ACPI.SYS", pattern(6000, 8));
  put("c/NEW/NEW.TXT", pattern(2500, 9));
  std::string before = image();
  ASSERT_EQ(before.size(), 30u * 2048);
  switch (c.state) {
    case image_state::sound: break;
    case image_state::missing: fs::remove(image_path()); break;
    case image_state::a_folder:
      fs::remove(image_path());
      fs::create_directory(image_path());
      break;
    case image_state::truncated:
      before.resize(before.size() - 2048);
      put("c/DR/KAVRY.ISO", before);
      break;
    case image_state::damaged_descriptor:
      before[16 * 2048 + 1] = 'X';  // "XD001"
      put("c/DR/KAVRY.ISO", before);
      break;
  }

  const std::size_t logged_before = log().size();
  EXPECT_EQ(read_list(c.mode == list_mode::replace ? replace_list : insert_list), c.outcome);
  const std::string logged = log().substr(logged_before);
  std::string expected;
  for (const auto* messages : {&opening, &c.messages})
    for (const std::string& message : *messages) expected += message + "\n";
  EXPECT_EQ(logged, expected);

  EXPECT_FALSE(rewrite_left());
  if (c.outcome == cfg_outcome::image_changed) {
    EXPECT_FALSE(image() == before) << "the image is changed";
    const auto refused = read_back();
    EXPECT_FALSE(refused) << *refused;
  } else if (c.state == image_state::missing) {
    EXPECT_FALSE(fs::exists(image_path())) << "no image is made";
  } else if (c.state == image_state::a_folder) {
    EXPECT_TRUE(fs::is_directory(image_path()));
  } else {
    EXPECT_TRUE(image() == before) << "the image is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModeAndImage, ListChanges, ::testing::ValuesIn(cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace update_test
