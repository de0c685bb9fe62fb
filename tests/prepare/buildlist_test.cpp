// Build list generation from the template list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/buildlist.h"
#include "prepare/scsi.h"
#include "prepare_test.h"

namespace {

using namespace prepare_test;

// The home directory is C:\DR, kept under c/DR in the test's own tree, so put("c/DR/ZVList.txt")
// writes the file this path names. The build list is expected beside it, as list.txt.
const char* const TEMPLATE = "C:\\DR\\ZVList.txt";

// One template carries many kinds of section, since a section line sets the prefix for the file
// lines below it. A mistake in one section would therefore also show in the lines that inherit
// from it, as f.txt under JUNK does from NTI386.
TEST_F(PrepareTest, EverySectionGivesItsPrefix) {
  use_home_machine(scsi_ports({"atapi", "aic78xx", "QL2300"}));
  // Has to come before ReplaceFilePath: the driver names found here decide which files under
  // DCSCSI get the system's driver directory, and which are added at DCEND.
  discover_scsi_drivers();
  put("c/DR/ZVList.txt", crlf({
                             "# note",
                             "outputfile=KAVRY.ISO",
                             "mode=create  ",
                             "boot_image=bootdisk\\bootfix.bin",
                             "",
                             "==",
                             "section=BOOTDR",
                             "file=setupldr.bin,\\",
                             "section=BOOTDR1",
                             "file=a.txt,\\",
                             "section=BOOTDR2",
                             "file=b.txt,\\",
                             "section=BOOTDRW2K",
                             "file=c.txt,\\",
                             "section=BOOTDISK",
                             "file=d.txt,\\",
                             "section=DRSPEC",
                             "file=e.txt,\\",
                             "section=CDSIGN",
                             "file=cdrom_s.5,\\",
                             "section=NTI386",
                             "file=ntoskrnl.exe,\\I386",
                             "section=JUNK",
                             "file=f.txt,\\",
                             "section=DCSCSI=ignored",
                             "file=aic78xx.sys,\\I386",
                             "file=other.sys,\\I386=ignored",
                             "section=DCEND",
                             "file=g.txt,\\",
                             "section",
                             "file=",
                             "emulation_type=2",
                         }));
  // The argument is the setup source. NTI386 files get it whole, D:\I386\, while CDSIGN files get
  // only its drive root, D:\.
  ASSERT_TRUE(ReplaceFilePath("D:\\I386", TEMPLATE));

  // Section lines, the blank line and == leave nothing behind, and neither do the bare "section"
  // and "file=". Text after a second = is cut, as in other.sys,\I386=ignored. Under DCSCSI,
  // aic78xx is one of the machine's ports and gets the driver directory; other.sys is not, and
  // gets D:\I386\. QL2300, which the template never names, comes in at DCEND ahead of g.txt, while
  // atapi is a port too but is not listed. The doubled backslash before d.txt is part of the text
  // compared.
  EXPECT_EQ(get("c/DR/list.txt"), crlf({
                                      "# note",
                                      "outputfile=KAVRY.ISO",
                                      "mode=create",
                                      "boot_image=C:\\DR\\bootdisk\\bootfix.bin",
                                      "file=C:\\DR\\bootdisk\\setupldr.bin,\\",
                                      "file=C:\\DR\\bootdisk.1\\a.txt,\\",
                                      "file=C:\\DR\\bootdisk.2\\b.txt,\\",
                                      "file=C:\\DR\\bootdisk.w2k\\c.txt,\\",
                                      "file=C:\\DR\\\\d.txt,\\",
                                      "file=C:\\DR\\e.txt,\\",
                                      "file=D:\\cdrom_s.5,\\",
                                      "file=D:\\I386\\ntoskrnl.exe,\\I386",
                                      "file=D:\\I386\\f.txt,\\",  // a junk section keeps the prefix
                                      "file=C:\\WINNT\\system32\\drivers\\aic78xx.sys,\\I386",
                                      "file=D:\\I386\\other.sys,\\I386",
                                      "file=C:\\WINNT\\system32\\drivers\\QL2300.sys,\\I386",
                                      "file=D:\\I386\\g.txt,\\",
                                      "emulation_type=2",
                                  }));
  EXPECT_EQ(count_of(get("c/DR/list.txt"), "aic78xx"), 1);  // not added again at DCEND

  const std::string text = log();
  EXPECT_NE(text.find("Boot image is processed for Full path boot_image=C:\\DR\\bootdisk\\bootfix.bin\n"),
            std::string::npos);
  EXPECT_NE(text.find("CurrentSection is BOOTDR\n"), std::string::npos);
  EXPECT_NE(text.find("CurrentSection is DCSCSI\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nJunk Section found\n"), std::string::npos);
  EXPECT_NE(text.find("Non Standard SCSI driver QL2300 is included in the image\n"), std::string::npos);
  // Line numbers start at 1 and count blank and dropped lines too: the bare "section" is the 30th
  // line of the template and the empty "file=" the 31st.
  EXPECT_NE(text.find("parse_cfg: no output file specified at line 30\n"), std::string::npos);
  EXPECT_NE(text.find("parse_cfg: no output file specified at line 31\n"), std::string::npos);
  EXPECT_NE(text.find("Total Sections Found in this files are 11\n"), std::string::npos);
  EXPECT_NE(text.find("Total Lines Processed = 32\n"), std::string::npos);
}

// One row of the table below. The name becomes part of the test's name, the argument and
// template_text are the input, and list is the exact text expected, line ends included, from both
// ways of making the build list.
struct line_case {
  const char* name;
  const char* argument;
  std::string template_text;
  std::string list;
};

// No drivers are discovered for these rows, so they show the prefix rules alone. With the argument
// D:\I386 a CDSIGN file becomes D:\cdrom_s.5, but with D: alone it gets no prefix. Before a known
// section has been seen there is no prefix either, so x.txt and y.txt stay bare.
const line_case line_cases[] = {
    {"bootdr", "D:\\I386", crlf({"section=BOOTDR", "file=setupldr.bin,\\"}),
     crlf({"file=C:\\DR\\bootdisk\\setupldr.bin,\\"})},
    {"cdsign", "D:\\I386", crlf({"section=CDSIGN", "file=cdrom_s.5,\\"}), crlf({"file=D:\\cdrom_s.5,\\"})},
    {"cdsign_short_argument", "D:", crlf({"section=CDSIGN", "file=cdrom_s.5,\\"}),
     crlf({"file=cdrom_s.5,\\"})},
    {"nti386", "D:\\I386", crlf({"section=NTI386", "file=ntoskrnl.exe,\\I386"}),
     crlf({"file=D:\\I386\\ntoskrnl.exe,\\I386"})},
    {"file_before_any_section_copied_whole", "D:\\I386",
     crlf({"file=x.txt,\\", "section=BOOTDR", "file=y.txt,\\"}),
     crlf({"file=x.txt,\\", "file=C:\\DR\\bootdisk\\y.txt,\\"})},
    {"junk_first_section_leaves_empty_prefix", "D:\\I386", crlf({"section=OTHER", "file=y.txt,\\"}),
     crlf({"file=y.txt,\\"})},
    {"dropped_and_copied_lines", "D:\\I386",
     crlf({"outputfile=KAVRY.ISO", "# note", "", "==", "   ", "mode=create  ", "=sector_count=4"}),
     crlf({"outputfile=KAVRY.ISO", "# note", "mode=create", "=sector_count=4"})},
    {"keys_are_case_sensitive", "D:\\I386", crlf({"section=BOOTDR", "File=a,\\", "SECTION=NTI386", "file=b,\\"}),
     crlf({"File=a,\\", "SECTION=NTI386", "file=C:\\DR\\bootdisk\\b,\\"})},
    {"boot_image_without_value_copied", "D:\\I386", crlf({"boot_image"}), crlf({"boot_image"})},
    {"dcend_without_drivers_adds_nothing", "D:\\I386", crlf({"section=DCSCSI", "section=DCEND"}), ""},
    // A line longer than 255 characters is one line, never a line per piece.
    {"long_line_read_whole", "D:\\I386", crlf({"section=NTI386", "file=a.sys," + std::string(300, 'd')}),
     crlf({"file=D:\\I386\\a.sys," + std::string(300, 'd')})},
};

// GoogleTest finds this by the argument's type when it prints a parameter; without it, a failure
// would show the struct as raw bytes.
void PrintTo(const line_case& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one PrepareTest already has.
class LineTest : public PrepareTest, public ::testing::WithParamInterface<line_case> {};

TEST_P(LineTest, GivesTheBuildListLines) {
  const line_case& c = GetParam();
  use_home_machine();
  put("c/DR/ZVList.txt", c.template_text);
  // Held in memory, the same lines, and no build list written.
  std::vector<std::string> lines;
  ASSERT_TRUE(build_list_lines(c.argument, TEMPLATE, lines));
  EXPECT_EQ(crlf(lines), c.list);
  // This check must stay ahead of ReplaceFilePath, which writes that very file.
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "list.txt"));
  ASSERT_TRUE(ReplaceFilePath(c.argument, TEMPLATE));
  EXPECT_EQ(get("c/DR/list.txt"), c.list);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, LineTest, ::testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten lines go in and all ten are counted, the blank one, == and the comment included. The
// sections are BOOTDR, JUNK and NTI386, which makes three, as "section" without a value is not
// one.
TEST_F(PrepareTest, CountsSectionsAndLines) {
  use_home_machine();
  put("c/DR/ZVList.txt", crlf({"outputfile=KAVRY.ISO", "", "section=BOOTDR", "file=a,\\", "==",
                               "section=JUNK", "file=b,\\", "section", "section=NTI386", "# end"}));
  ASSERT_TRUE(ReplaceFilePath("D:\\I386", TEMPLATE));
  EXPECT_NE(log().find("Total Sections Found in this files are 3\n"), std::string::npos);
  EXPECT_NE(log().find("Total Lines Processed = 10\n"), std::string::npos);
}

// The driver directory follows the machine's system_directory, here E:\NT\sys. No driver file is
// created and no E drive is mapped, so the list is made from the names alone. hpt3xx is missing
// from the template and is added at DCEND; aic78xx is already there and appears once.
TEST_F(PrepareTest, DriversComeFromTheSystemDirectory) {
  pelcor_test::fs::create_directories(home());
  ASSERT_TRUE(use_machine("home = 'C:\\DR'\nsystem_directory = 'E:\\NT\\sys'\n[drives]\nC = \"c\"\n" +
                          scsi_ports({"aic78xx", "hpt3xx"})));
  discover_scsi_drivers();
  put("c/DR/ZVList.txt", crlf({"section=DCSCSI", "file=aic78xx.sys,\\I386", "section=DCEND"}));
  ASSERT_TRUE(ReplaceFilePath("D:\\I386", TEMPLATE));
  EXPECT_EQ(get("c/DR/list.txt"), crlf({"file=E:\\NT\\sys\\drivers\\aic78xx.sys,\\I386",
                                        "file=E:\\NT\\sys\\drivers\\hpt3xx.sys,\\I386"}));
}

TEST_F(PrepareTest, MissingTemplateIsReported) {
  use_home_machine();
  EXPECT_FALSE(ReplaceFilePath("D:\\I386", TEMPLATE));
  EXPECT_NE(log().find("parse_cfg: couldn't open C:\\DR\\ZVList.txt for reading.\r\n"), std::string::npos);
  // The failure comes before an output file is created, so not even an empty list is left.
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "list.txt"));
}

TEST_F(PrepareTest, UnwritableBuildListIsReported) {
  use_home_machine();
  put("c/DR/ZVList.txt", crlf({"outputfile=KAVRY.ISO"}));
  // A directory in the list's place makes opening it for writing fail, even for root, whom
  // permission bits would not stop.
  pelcor_test::fs::create_directories(home() / "list.txt");
  EXPECT_FALSE(ReplaceFilePath("D:\\I386", TEMPLATE));
  EXPECT_NE(log().find("parse_cfg: couldn't open C:\\DR\\list.txt for writinging.\r\n"), std::string::npos);
}

// The home directory on a 16 KiB tmpfs: the list outgrows it part way.
TEST_F(PrepareTest, BuildListNotWrittenWholeIsFailedAndRemoved) {
  // Mounted before the machine is set up, because a mount hides whatever the directory held until
  // then.
  small_disk disk(home(), "16k");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason;
  use_home_machine(scsi_ports({"aic78xx"}));
  discover_scsi_drivers();
  std::string text = crlf({"outputfile=KAVRY.ISO", "section=NTI386"});
  // A line such as file=D:\I386\file0.sys,\I386 takes 30 bytes with its line end, and one with a
  // three-digit number 32. The thousand come to 31,890 bytes, nearly twice the 16,384 the disk
  // holds.
  for (int i = 0; i < 1000; ++i) text += crlf({"file=file" + std::to_string(i) + ".sys,\\I386"});
  text += crlf({"section=DCSCSI", "section=DCEND"});
  const auto template_file = put("tpl/ZVList.txt", text);  // a host path, off the small disk

  EXPECT_FALSE(ReplaceFilePath("D:\\I386", template_file.c_str()));
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "list.txt"));
  // 112 is ERROR_DISK_FULL, the Win32 code for a full disk.
  EXPECT_NE(log().find("ReplaceFilePath() : Could not write file [C:\\DR\\list.txt]. Error : [112]"),
            std::string::npos)
      << log();
}

// A line cut at its NUL byte would name another file: no build list is made.
TEST_F(PrepareTest, TemplateWithANulByteGivesNoBuildList) {
  use_home_machine();
  put("c/DR/list.txt", crlf({"outputfile=KAVRY.ISO"}));  // an earlier run's
  put("c/DR/ZVList.txt", crlf({"section=NTI386", "file=a.sys,\\I386"}) + "file=b.sys" + '\0' + "x,\\I386\r\n");
  EXPECT_FALSE(ReplaceFilePath("D:\\I386", TEMPLATE));
  // The earlier run's list has to go as well, or it could be taken for the result of this failed
  // run.
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "list.txt"));
  EXPECT_NE(log().find("ReplaceFilePath() : File [C:\\DR\\ZVList.txt] holds a NUL byte in line 3, no build list "
                       "written."),
            std::string::npos)
      << log();
}

TEST_F(PrepareTest, SecondRunReplacesTheBuildList) {
  use_home_machine();
  // The old list is 5000 bytes and the new one 22, so the exact comparison below would show any
  // tail left by writing over the old file without cutting it short.
  put("c/DR/list.txt", std::string(5000, 'x'));
  put("c/DR/ZVList.txt", crlf({"outputfile=KAVRY.ISO"}));
  ASSERT_TRUE(ReplaceFilePath("D:\\I386", TEMPLATE));
  EXPECT_EQ(get("c/DR/list.txt"), crlf({"outputfile=KAVRY.ISO"}));
}

}  // namespace
