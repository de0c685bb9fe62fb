// The build list reader: every diagnostic with its exact text, and what the
// lines do to the build state and the model.
#include <string>
#include <vector>

#include "iso/model.h"
#include "iso_fixture.h"
#include "platform/faults.h"
#include "update/update.h"

namespace iso_test {
namespace {

// One build list and what reading it must give. The name becomes the last part of the test's name,
// so it may hold only letters, digits and underscores and must not occur twice in the table. The
// lines go through read_list, which ends them with CR LF on disk.
struct diagnostic_case {
  const char* name;
  const char* lines;
  const char* message;  // exactly as logged
  // A bad line by itself still gives read, because it is logged and reading goes on. The other
  // outcomes mark lists whose reading was stopped or whose existing image could not be opened or
  // changed.
  cfg_outcome outcome;
};

const diagnostic_case diagnostics[] = {
    {"no_key", "===", "parse_cfg: dubious contents at line 1\n", cfg_outcome::read},
    {"output_repeated", "outputfile=A.ISO\noutputfile=B.ISO", "parse_cfg: output file is already set at line 2\n",
     cfg_outcome::read},
    {"output_missing", "outputfile", "parse_cfg: no output file specified at line 1\n", cfg_outcome::read},
    {"output_stored", "outputfile=KAVRY.ISO", "parse_cfg: output file is KAVRY.ISO\n", cfg_outcome::read},
    {"mode_missing", "# comments and empty lines count\n\nmode", "parse_cfg: bad mode at line 3.\r\n",
     cfg_outcome::read},
    {"mode_space_after_equals", "mode= create", "parse_cfg: bad mode at line 1.\r\n", cfg_outcome::read},
    {"mode_unknown", "mode=copy", "parse_cfg: bad mode at line 1.\r\n", cfg_outcome::read},
    {"mode_repeated", "mode=create\nmode=insert", "parse_cfg: line 2, mode set already, ignoring.\r\n",
     cfg_outcome::read},
    {"mode_space_before_equals", "mode =create", "parse_cfg: unknown option 'mode ' at line 1, ignoring.\r\n",
     cfg_outcome::read},
    {"key_case", "Mode=create", "parse_cfg: unknown option 'Mode' at line 1, ignoring.\r\n", cfg_outcome::read},
    {"emulation_missing", "emulation_type=", "parse_cfg: bad emulation type at line 1.\r\n", cfg_outcome::read},
    {"emulation_repeated", "emulation_type=2\nemulation_type=3",
     "parse_cfg: line 2, emulation mode set already, ignoring.\r\n", cfg_outcome::read},
    {"emulation_negative", "emulation_type=-1", "parse_cfg: bad emulation code at line 1.\r\n", cfg_outcome::read},
    {"emulation_five", "emulation_type=5", "parse_cfg: bad emulation code at line 1.\r\n", cfg_outcome::read},
    {"sector_count_missing", "sector_count", "parse_cfg: bad sector count at line 1.\r\n", cfg_outcome::read},
    {"sector_count_zero", "sector_count=0", "parse_cfg: illegal sector count at line 1.\r\n", cfg_outcome::read},
    {"boot_missing", "boot_image=", "parse_cfg: boot image not specified at line 1.\r\n", cfg_outcome::read},
    {"boot_repeated", "boot_image=C:\\DR\\BOOT.IMG\nboot_image=C:\\DR\\NTLDR",
     "parse_cfg: boot image already set, ignoring line 2.\r\n", cfg_outcome::read},
    {"boot_not_8_3", "boot_image=C:\\DR\\BOOT-1.IMG", "parse_cfg: boot_image name is not ISO9660 format.\r\n",
     cfg_outcome::read},
    {"insert_location_missing", "insert_location", "parse_cfg: insert location should be a filename.\r\n",
     cfg_outcome::read},
    {"file_without_source", "file=", "parse_cfg: source file not specified at line 1.\r\n", cfg_outcome::read},
    {"file_without_directory", "file=C:\\DR\\NTLDR", "parse_cfg: directory not specified at line 1.\r\n",
     cfg_outcome::read},
    {"file_before_boot_image", "mode=create\nfile=C:\\DR\\NTLDR,\\",
     "parse_cfg: boot image must be specified before files.\r\n", cfg_outcome::stopped_no_boot_image},
    {"file_after_bad_boot_image", "mode=create\nboot_image=C:\\DR\\BOOT-1.IMG\nfile=C:\\DR\\NTLDR,\\",
     "parse_cfg: boot image must be specified before files.\r\n", cfg_outcome::stopped_no_boot_image},
    {"file_not_8_3", "boot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\a-b.sys,\\",
     "parse_cfg: filename 'C:\\DR\\a-b.sys' is not ISO9660 format.\r\n", cfg_outcome::read},
    {"replace_without_image", "mode=replace\nboot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR,\\I386",
     "parse_cfg: CD image not specified yet at line 3\n", cfg_outcome::read},
    {"insert_without_location",
     "outputfile=C:\\DR\\OLD.ISO\nmode=insert\nboot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR,\\I386",
     "parse_cfg: insert location for insert file not specified at line 4\n", cfg_outcome::read},
    {"replace_image_missing",
     "outputfile=C:\\DR\\NONE.ISO\nmode=replace\nboot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR,\\I386",
     "parse_cfg: Couldn't open CD image C:\\DR\\NONE.ISO at line 4\n", cfg_outcome::image_unopened},
    {"replace_refuses_an_unsound_image", "outputfile=C:\\DR\\OLD.ISO\nmode=replace\nboot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR,\\I386",
     "read_image_structure: sector 16 is not a primary volume descriptor, the image is left as it is.",
     cfg_outcome::image_unchanged},
    {"insert_refuses_an_unsound_image",
     "outputfile=C:\\DR\\OLD.ISO\nmode=insert\ninsert_location=NTLDR\nboot_image=C:\\DR\\BOOT.IMG\n"
     "file=C:\\DR\\NTLDR,\\I386\\",
     "read_image_structure: sector 16 is not a primary volume descriptor, the image is left as it is.",
     cfg_outcome::image_unchanged},
};

// Deriving from IsoTest gives every case its own machine and a model that holds only the root
// directory, so the cases do not depend on their order.
class Diagnostics : public IsoTest, public ::testing::WithParamInterface<diagnostic_case> {};

// All cases share the same three sources, so a case that names C:\DR\NTLDR or C:\DR\BOOT.IMG tests
// the wording of the list and not an absent file. The message is searched for as a substring,
// because the log also holds the entry line and whatever else the reader reports.
TEST_P(Diagnostics, LogsTheExactMessage) {
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  // 40960 zero bytes are 20 sectors of 2048. Sector 16, at byte 32768, therefore exists and can be
  // read but holds no volume descriptor, which is what the two cases with an unsound image need.
  put("c/DR/OLD.ISO", std::string(40960, '\0'));
  EXPECT_EQ(read_list(GetParam().lines), GetParam().outcome);
  EXPECT_NE(log().find(GetParam().message), std::string::npos) << log();
  EXPECT_NE(log().find("Enter parse_cfg()\r\n"), std::string::npos);
}

// ValuesIn copies the table, and the lambda replaces the numeric suffix of the test names with the
// name of the case, so that a failure shows which message went wrong.
INSTANTIATE_TEST_SUITE_P(EveryMessage, Diagnostics, ::testing::ValuesIn(diagnostics),
                         [](const auto& info) { return std::string(info.param.name); });

// parse_cfg is called directly because read_list would first write a list to read. The output name
// must stay unset after the failure.
TEST_F(IsoTest, UnreadableListLeavesTheBuildStateAsItWas) {
  EXPECT_EQ(parse_cfg("C:\\DR\\none.txt", change_image), cfg_outcome::unreadable);
  EXPECT_NE(log().find("parse_cfg: couldn't open C:\\DR\\none.txt for reading.\r\n"), std::string::npos);
  EXPECT_FALSE(bs.output_file);
}

// Numbers follow the C rules for a base taken from the prefix: 0x10 is 16, 010 is 8, leading
// blanks are skipped, text without digits gives 0 and a value too large stops at 2147483647. An
// emulation type of -1 and a sector count of 0 in the expectations mean that nothing was stored,
// as with octal 8, which is out of range. A second sector_count replaces the first, unlike a
// second mode or emulation_type, and a negative count is stored although zero is refused.
TEST_F(IsoTest, NumbersAreReadAsTheRuntimeReadsThem) {
  const struct {
    const char* lines;
    std::int32_t emulation_type;
    std::int32_t sector_count;
  } cases[] = {
      {"emulation_type=0x4", 4, 0},
      {"emulation_type=abc", 0, 0},
      {"emulation_type= 3", 3, 0},
      {"emulation_type=010", -1, 0},  // octal 8
      {"sector_count=0x10", -1, 16},
      {"sector_count=0x10\nsector_count=7", -1, 7},
      {"sector_count=-5", -1, -5},
      {"sector_count=99999999999", -1, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // The model outlives a call of read_list, and an emulation type already set makes the reader
    // ignore the next one. Each case therefore starts from a cleared model with the root entered
    // again, as in SetUp.
    clear_image_model();
    add_dir("\\", 1);
    read_list(c.lines);
    EXPECT_EQ(bs.emulation_type, c.emulation_type);
    EXPECT_EQ(bs.sector_count, c.sector_count);
  }
}

// With cd_boot set, the name in the list is overruled both in the build state and in the log
// message.
TEST_F(IsoTest, CdBootNamesTheOutputCdbootIso) {
  bs.cd_boot = true;
  read_list("outputfile=KAVRY.ISO");
  // The flag is part of the global build state, so it is put back as soon as the list is read,
  // before anything is checked.
  bs.cd_boot = false;
  EXPECT_EQ(bs.output_file.value_or(""), "CDBOOT.ISO");
  EXPECT_NE(log().find("parse_cfg: output file is CDBOOT.ISO\n"), std::string::npos);
}

// Names on disk and in the list are in lower case here, while the model must hold upper case. The
// last file line also shows that a field after the directory is dropped, and that I386 and i386
// are one directory.
TEST_F(IsoTest, CreateModeEntersFilesAndTheirDirectoriesInUpperCase) {
  put("c/DR/boot.img", "boot");
  put("c/DR/ntldr", "loader");
  put("c/DR/acpi.sys", "acpi");
  put("c/DR/i8042prt.sys", "kbd");
  ASSERT_EQ(read_list("# example\n"
                      "outputfile=KAVRY.ISO\n"
                      "mode=create\n"
                      "emulation_type=2\n"
                      "sector_count=4\n"
                      "boot_image=C:\\DR\\boot.img\n"
                      "file=C:\\DR\\ntldr,\\\n"
                      "file=C:\\DR\\acpi.sys,\\i386\\system32\n"
                      "file=C:\\DR\\i8042prt.sys,\\I386\\SYSTEM32,ignored\n"),
            cfg_outcome::read);
  EXPECT_EQ(bs.mode, MODE_CREATE);
  EXPECT_EQ(bs.emulation_type, 2);
  EXPECT_EQ(bs.sector_count, 4);
  EXPECT_EQ(bs.boot_image.value_or(""), "C:\\DR\\BOOT.IMG");
  EXPECT_TRUE(boot_image_entered());
  // The three are the root at index 0, I386 at 1 and SYSTEM32 at 2.
  ASSERT_EQ(bs.dir_count, 3) << "each directory once";
  EXPECT_STREQ(dir_table[1]->name, "I386");
  EXPECT_STREQ(dir_table[2]->name, "SYSTEM32");
  // Directories below the root take entries in the file table too: BOOT.IMG is 0, NTLDR is 1, the
  // two directories are 2 and 3, and the two drivers are 4 and 5.
  ASSERT_EQ(bs.file_count, 6);
  EXPECT_STREQ(file_table[0]->name, "BOOT.IMG");
  EXPECT_STREQ(file_table[1]->name, "NTLDR");
  EXPECT_EQ(file_table[4]->source, "C:\\DR\\ACPI.SYS");
  // The parent is an index into dir_table, here that of SYSTEM32.
  EXPECT_EQ(file_table[4]->parent, 2);
  EXPECT_STREQ(file_table[5]->name, "I8042PRT.SYS");
}

// Every file line of a create list the model does not take is told with
// its line, its number and why, the lines it takes are not.
TEST_F(IsoTest, TheLinesLeftOutAreToldWithTheirReasons) {
  put("c/DR/boot.img", "boot");
  put("c/DR/ntldr", "loader");
  put("c/DR/folder/inside", "a folder's file");
  put("c/DR/huge.bin", "");
  // The file's data alone would fill the largest image allowed, leaving no room for the
  // descriptors and directories. The product is computed as uintmax_t so that it cannot overflow
  // an int, and resize_file sets the size without writing the bytes.
  pelcor_test::fs::resize_file(home() / "huge.bin", std::uintmax_t{MAX_IMAGE_SECTORS} * SECTOR_SIZE);
  std::vector<std::string> lines = {
      "outputfile=KAVRY.ISO",          "mode=create",
      "boot_image=C:\\DR\\boot.img",   "file=C:\\DR\\ntldr,\\",
      "file=C:\\DR\\gone.sys,\\I386",  "file=C:\\DR\\folder,\\I386",
      "file=C:\\DR\\huge.bin,\\I386",  "file=C:\\DR\\long-name.txt,\\I386",
      "file=C:\\DR\\ntldr",            "file=C:\\DR\\ntldr,\\A\\..\\B",
  };
  // The directory table takes the root and MAX_DIRS - 1 more: the last line
  // asks for one directory too many.
  for (int i = 1; i < MAX_DIRS + 1; ++i) lines.push_back("file=C:\\DR\\ntldr,\\D" + std::to_string(i));
  std::vector<left_out_line> left_out;
  // The lines are handed over directly, without a list file. A create list changes no existing
  // image, so it can be read with nullptr in the place where read_list passes change_image.
  ASSERT_EQ(parse_cfg_lines(lines, nullptr, &left_out), cfg_outcome::read);
  std::vector<std::string> told;
  for (const left_out_line& line : left_out)
    told.push_back(std::to_string(line.line) + " " + line.text + ": " + left_out_word(line.reason));
  // The last entry also proves that a refused line leaves no directory behind. The root and D1 to
  // D(MAX_DIRS - 1) fill the table exactly; had one of the earlier lines kept I386 or A, the line
  // before the last would be refused as well.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "5 file=C:\\DR\\gone.sys,\\I386: source missing",
                      "6 file=C:\\DR\\folder,\\I386: source unusable (a folder, a pipe or a device)",
                      "7 file=C:\\DR\\huge.bin,\\I386: too large for the image",
                      "8 file=C:\\DR\\long-name.txt,\\I386: not an ISO 9660 name",
                      "9 file=C:\\DR\\ntldr: no source or no directory",
                      "10 file=C:\\DR\\ntldr,\\A\\..\\B: its directory cannot be made",
                      std::to_string(lines.size()) + " file=C:\\DR\\ntldr,\\D" + std::to_string(MAX_DIRS) +
                          ": a table full (too many directories or files)",
                  }));
}

// The two lines after the file line are valid, so an unset boot image and MODE_NONE show that they
// were not read at all.
TEST_F(IsoTest, ReadingStopsAtAFileLineBeforeTheBootImage) {
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  EXPECT_EQ(read_list("file=C:\\DR\\NTLDR,\\\nboot_image=C:\\DR\\BOOT.IMG\nmode=create"),
            cfg_outcome::stopped_no_boot_image);
  EXPECT_FALSE(bs.boot_image);
  EXPECT_EQ(bs.mode, MODE_NONE);
  EXPECT_EQ(bs.file_count, 0);
}

// BOOT.IMAGE has an extension of five characters where 8.3 allows three. Its refusal must leave
// the setting free, or the next boot_image line would be ignored as a repetition and the file line
// would stop the reading.
TEST_F(IsoTest, ABootImageThatIsNotAnIsoNameCountsAsNotSet) {
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  ASSERT_EQ(read_list("mode=create\nboot_image=C:\\DR\\BOOT.IMAGE\nboot_image=C:\\DR\\BOOT.IMG\n"
                      "file=C:\\DR\\NTLDR,\\"),
            cfg_outcome::read);
  EXPECT_EQ(log().find("boot image already set"), std::string::npos);
  EXPECT_EQ(bs.boot_image.value_or(""), "C:\\DR\\BOOT.IMG");
  EXPECT_TRUE(boot_image_entered());
  EXPECT_EQ(bs.file_count, 2);
}

TEST_F(IsoTest, ALongPhysicalLineIsReadWhole) {
  // A comment of 255 characters and more is one line, whatever follows on it.
  const std::string comment = "#" + std::string(254, 'x');
  // The comment is exactly 255 characters before mode=create is added. A reader that cut lines at
  // that length would take the rest as a line of its own, set the mode and count one line too
  // many. The bad emulation type is there for its line number, which must be 2.
  read_list(comment + "mode=create\nemulation_type=9");
  EXPECT_EQ(bs.mode, MODE_NONE);
  EXPECT_NE(log().find("parse_cfg: bad emulation code at line 2.\r\n"), std::string::npos);

  // A file line of more than 255 characters enters its file under the whole path.
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  std::string directory;
  // This gives \D10 to \D69, 60 parts of 4 characters. With the 17 characters of
  // "file=C:\DR\NTLDR," the line has 257, just above 255.
  for (int i = 0; i < 60; ++i) directory += "\\D" + std::to_string(10 + i);
  const std::string file_line = "file=C:\\DR\\NTLDR," + directory;
  ASSERT_GT(file_line.size(), 255u);
  // The second list needs an empty model, because the counts below assume that only the root was
  // there before it.
  clear_image_model();
  add_dir("\\", 1);
  ASSERT_EQ(read_list("mode=create\nboot_image=C:\\DR\\BOOT.IMG\n" + file_line + "\nemulation_type=2"),
            cfg_outcome::read);
  EXPECT_EQ(log().find("unknown option"), std::string::npos) << log();
  EXPECT_EQ(bs.emulation_type, 2);
  // The root and 60 nested directories make 61. The file table holds the boot image at 0, the
  // directories at 1 to 60 and NTLDR at 61, so 62 entries.
  ASSERT_EQ(bs.dir_count, 61);
  ASSERT_EQ(bs.file_count, 62);
  EXPECT_STREQ(file_table[61]->name, "NTLDR");
  EXPECT_STREQ(dir_table[file_table[61]->parent]->name, "D69");
}

TEST_F(IsoTest, ALineWithANulByteIsRefusedWhole) {
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  const std::string list = std::string("mode=create\nboot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR") + '\0' +
                           "X,\\I386\nemulation_type=2";
  ASSERT_EQ(read_list(list), cfg_outcome::read);
  EXPECT_NE(log().find("parse_cfg: line 3 holds a NUL byte, ignoring.\r\n"), std::string::npos) << log();
  EXPECT_EQ(bs.file_count, 1) << "only the boot image";
  EXPECT_EQ(bs.emulation_type, 2);
}

// Without a mode the file line is passed over in silence, and the outcome is still read.
TEST_F(IsoTest, FileLinesWithoutModeHaveNoEffect) {
  put("c/DR/BOOT.IMG", "boot");
  put("c/DR/NTLDR", "loader");
  ASSERT_EQ(read_list("boot_image=C:\\DR\\BOOT.IMG\nfile=C:\\DR\\NTLDR,\\"), cfg_outcome::read);
  EXPECT_EQ(bs.file_count, 1) << "only the boot image, entered in every mode";
}

TEST_F(IsoTest, BootImageWhoseSourceIsMissingGetsNoBootCatalog) {
  // An image with only the root directory has 22 sectors, and 10000 bytes take 5 more.
  const std::string loader = pattern(10000, 4);  // an image of 27 sectors, enough for libarchive
  put("c/DR/NTLDR", loader);
  ASSERT_EQ(read_list("outputfile=KAVRY.ISO\nmode=create\nemulation_type=2\nboot_image=C:\\DR\\BOOT.IMG\n"
                      "file=C:\\DR\\NTLDR,\\"),
            cfg_outcome::read);
  EXPECT_FALSE(boot_image_entered());
  ASSERT_TRUE(lay_out());
  ASSERT_TRUE(write_image());
  EXPECT_NE(log().find("write_boot_catalog: boot image C:\\DR\\BOOT.IMG is not in the image, no boot catalog "
                       "written.\r\n"),
            std::string::npos);
  const std::string img = image();
  // Sector 15 is where the boot catalog would stand. It stays reserved and zero when no catalog is
  // written, so the sectors after it do not move.
  EXPECT_EQ(img.substr(15 * 2048, 2048), std::string(2048, '\0'));
  // No boot record pointing at the empty sector: the set ends at sector 17.
  EXPECT_EQ(img.substr(17 * 2048, 7), "\xFF" "CD001\x01");
  judge("KAVRY.ISO", {{"/NTLDR", loader}});
}

TEST_F(IsoTest, EmptyFileTableWritesNoBootCatalog) {
  ASSERT_EQ(read_list("outputfile=KAVRY.ISO\nmode=create\nemulation_type=2"), cfg_outcome::read);
  ASSERT_TRUE(lay_out());
  ASSERT_TRUE(write_image());
  EXPECT_NE(log().find("write_boot_catalog: emulation mode has not been set, exiting.\r\n"), std::string::npos);
  const std::string img = image();
  // The root directory takes one sector, number 21, and with no files after it the image ends
  // there.
  ASSERT_EQ(img.size(), 22u * 2048);
  EXPECT_EQ(img.substr(15 * 2048, 2048), std::string(2048, '\0'));
  EXPECT_EQ(img.substr(16 * 2048 + 1, 5), "CD001");
  // The literal is split because a hex escape takes in every hex digit that follows, and C, D, 0
  // and 1 are all hex digits. The bytes are type 255, the end of the descriptor set, then the
  // identifier and version 1.
  EXPECT_EQ(img.substr(17 * 2048, 7), "\xFF" "CD001\x01");
  judge("KAVRY.ISO", {});
}

}  // namespace
}  // namespace iso_test

namespace iso_test {
namespace {

// A list whose reading fails part way is not a shorter list: nothing may be
// built from the lines before the failure.
TEST_F(IsoTest, AListThatCannotBeReadToItsEndIsUnreadable) {
  put("c/DR/NTLDR", "loader");
  win::faults::plan bad_sector;
  bad_sector.read_budget = 40;  // into the boot image line
  win::faults::arm(bad_sector);
  const cfg_outcome outcome =
      read_list("outputfile=KAVRY.ISO\nmode=create\nboot_image=C:\\DR\\NTLDR\nfile=C:\\DR\\NTLDR,\\");
  // Disarmed before any check, so that the fault cannot reach the reading of the log or a later
  // test.
  win::faults::disarm();
  EXPECT_EQ(outcome, cfg_outcome::unreadable);
  EXPECT_NE(log().find("parse_cfg: couldn't read C:\\DR\\list.txt after line 2. Error : [30]\r\n"), std::string::npos)
      << log();
}

}  // namespace
}  // namespace iso_test
