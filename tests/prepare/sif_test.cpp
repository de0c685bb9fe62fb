// Marker selection in txtsetup.sif and the rewriting through its temporary copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "prepare/sif.h"
#include "prepare_test.h"

namespace {

using namespace prepare_test;

const char* const SIF = "C:\\DR\\txtsetup.sif";

struct selection_case {
  const char* name;
  int (*select)(const char*);
  std::string before;
  std::string after;
};
void PrintTo(const selection_case& c, std::ostream* out) { *out << c.name; }

const std::string long_a(300, 'a');

const selection_case selection_cases[] = {
    // The eight-line example of the tape variant.
    {"tape_example", SelectOBDREntrySetInSif,
     crlf({"[Section]", ";CDRSTART", "first = 1", ";CDREND", ";OBDRSTART", ";second = 2", ";OBDREND",
           "last = 3"}),
     crlf({"[Section]", ";CDRSTART", ";first = 1", ";CDREND", "second = 2", "last = 3"})},
    {"cd_variant", SelectNewFilesEntrySetInSif,
     crlf({"[SourceDisksFiles]", "; NEWFILES_FLPBOOTSTART", "flp.sys = 1", "; NEWFILES_FLPBOOTEND",
           "; NEWFILES_CDBOOTSTART", ";cd.sys = 1", ";cd2.sys = 1", "; NEWFILES_CDBOOTEND"}),
     crlf({"[SourceDisksFiles]", "; NEWFILES_FLPBOOTSTART", ";flp.sys = 1", "; NEWFILES_FLPBOOTEND",
           "cd.sys = 1", "cd2.sys = 1"})},
    {"command_line_variant", SelectCmdlineOBDREntrySetInSif,
     crlf({";CMDLINE_CDR_START", "cdr", ";CMDLINE_CDR_END", ";CMDLINE_OBDR_START", ";obdr",
           ";CMDLINE_OBDR_END", "tail"}),
     crlf({";CMDLINE_CDR_START", ";cdr", ";CMDLINE_CDR_END", "obdr", "tail"})},
    {"no_markers_unchanged", SelectOBDREntrySetInSif,
     crlf({"[Version]", "signature = \"$Windows NT$\"", "", "  indented = 2"}) + "no line end",
     crlf({"[Version]", "signature = \"$Windows NT$\"", "", "  indented = 2"}) + "no line end"},
    {"on_block_of_three_lines", SelectOBDREntrySetInSif, crlf({";OBDRSTART", ";text", ";OBDREND"}),
     crlf({"text"})},
    {"end_of_file_inside_off_block", SelectOBDREntrySetInSif, crlf({";CDRSTART", "a"}) + "b",
     crlf({";CDRSTART", ";a"}) + ";b"},
    {"end_of_file_inside_on_block", SelectOBDREntrySetInSif, crlf({"x", ";OBDRSTART", ";a"}),
     crlf({"x", "a"})},
    // Inside a block only its own end word counts.
    {"other_pair_inside_off_block", SelectOBDREntrySetInSif,
     crlf({";CDRSTART", ";OBDRSTART", "x", ";OBDREND", ";CDREND", "y"}),
     crlf({";CDRSTART", ";;OBDRSTART", ";x", ";;OBDREND", ";CDREND", "y"})},
    {"other_pair_inside_on_block", SelectOBDREntrySetInSif,
     crlf({";OBDRSTART", ";CDRSTART", ";x", ";CDREND", ";OBDREND", "y"}),
     crlf({"CDRSTART", "x", "CDREND", "y"})},
    // A line longer than 255 characters is edited as one line: no ";" in its
    // middle, nothing lost from its rest.
    {"long_line_outside_blocks", SelectOBDREntrySetInSif, crlf({long_a}), crlf({long_a})},
    {"long_line_in_off_block", SelectOBDREntrySetInSif, crlf({";CDRSTART", long_a, ";CDREND"}),
     crlf({";CDRSTART", ";" + long_a, ";CDREND"})},
    {"long_line_in_on_block", SelectOBDREntrySetInSif, crlf({";OBDRSTART", long_a, ";OBDREND"}),
     crlf({long_a.substr(1)})},
};

class SelectionTest : public PrepareTest, public ::testing::WithParamInterface<selection_case> {};

TEST_P(SelectionTest, RewritesTheMarkerBlocks) {
  const selection_case& c = GetParam();
  use_home_machine();
  put("c/DR/txtsetup.sif", c.before);
  EXPECT_EQ(c.select(SIF), 1);
  EXPECT_EQ(get("c/DR/txtsetup.sif"), c.after);
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, ::testing::ValuesIn(selection_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepareTest, SecondTapeRunCommentsTheOffBlockTwice) {
  use_home_machine();
  put("c/DR/txtsetup.sif", crlf({"[Section]", ";CDRSTART", "first = 1", ";CDREND", ";OBDRSTART",
                                 ";second = 2", ";OBDREND", "last = 3"}));
  ASSERT_EQ(SelectOBDREntrySetInSif(SIF), 1);
  ASSERT_EQ(SelectOBDREntrySetInSif(SIF), 1);
  EXPECT_EQ(get("c/DR/txtsetup.sif"),
            crlf({"[Section]", ";CDRSTART", ";;first = 1", ";CDREND", "second = 2", "last = 3"}));
}

TEST_F(PrepareTest, SelectionEmptiesAnOldTemporaryFile) {
  use_home_machine();
  put("c/DR/txtsetup.sif", crlf({"a"}));
  put("c/DR/txtsetup.sif1", crlf({"left over", "from a crash"}));
  ASSERT_EQ(SelectOBDREntrySetInSif(SIF), 1);
  EXPECT_EQ(get("c/DR/txtsetup.sif"), crlf({"a"}));
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
}

TEST_F(PrepareTest, MissingSetupFileIsReported) {
  use_home_machine();
  EXPECT_EQ(SelectOBDREntrySetInSif(SIF), 0);
  EXPECT_NE(log().find("parse_cfg: couldn't open C:\\DR\\txtsetup.sif for reading.\r\n"),
            std::string::npos);
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
}

TEST_F(PrepareTest, UnopenableTemporaryFileLeavesTheSetupFile) {
  use_home_machine();
  const std::string before = crlf({";CDRSTART", "x", ";CDREND"});
  put("c/DR/txtsetup.sif", before);
  pelcor_test::fs::create_directories(home() / "txtsetup.sif1");  // cannot be opened for writing
  EXPECT_EQ(SelectOBDREntrySetInSif(SIF), 0);
  EXPECT_EQ(get("c/DR/txtsetup.sif"), before);
  EXPECT_NE(log().find("parse_cfg: couldn't open C:\\DR\\txtsetup.sif1 for reading.\r\n"),
            std::string::npos);
}

// The copy back onto a read-only file fails: the file stays and the copy goes.
TEST_F(PrepareTest, FailedCopyBackIsReported) {
  use_home_machine();
  const std::string before = crlf({";CDRSTART", "x", ";CDREND"});
  const auto sif = put("c/DR/txtsetup.sif", before);
  pelcor_test::fs::permissions(sif, pelcor_test::fs::perms::owner_read | pelcor_test::fs::perms::group_read);
  EXPECT_EQ(SelectOBDREntrySetInSif(SIF), 0);
  EXPECT_EQ(get("c/DR/txtsetup.sif"), before);
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
  EXPECT_NE(log().find("SelectOBDREntrySetInSif() : Error CopyFile([C:\\DR\\txtsetup.sif]). Error : [5]"),
            std::string::npos)
      << log();
}

// The three selections and the driver entries share the rewriting; each must
// keep the file as it was when its temporary copy cannot be written whole.
struct rewriter {
  const char* name;
  std::function<int(const char*)> rewrite;
};
// Test listings show the routine's name rather than the bytes of the case.
void PrintTo(const rewriter& r, std::ostream* out) { *out << r.name; }

const rewriter rewriters[] = {
    {"SelectOBDREntrySetInSif", SelectOBDREntrySetInSif},
    {"SelectNewFilesEntrySetInSif", SelectNewFilesEntrySetInSif},
    {"SelectCmdlineOBDREntrySetInSif", SelectCmdlineOBDREntrySetInSif},
    {"add_driver_to_sif", [](const char* path) { return add_driver_to_sif(path, "aic78xx") ? 1 : 0; }},
};

// A 64 KiB tmpfs holds the setup file (about 41 KiB) but not its copy as
// well, so the copy fails part way with "disk full". (/dev/full would not do:
// opening a file for writing empties it, which a device refuses.)
class FullDiskTest : public PrepareTest, public ::testing::WithParamInterface<rewriter> {};

TEST_P(FullDiskTest, FailedTemporaryWriteKeepsTheFile) {
  use_home_machine();
  small_disk disk(root / "c" / "full", "64k");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason;
  std::string before = crlf({";CDRSTART", "x", ";CDREND", ";OBDRSTART", ";y", ";OBDREND",
                             "; NEWFILES_CDBOOTSTART", ";z", "; NEWFILES_CDBOOTEND",
                             ";CMDLINE_OBDR_START", ";w", ";CMDLINE_OBDR_END", "; DYNASCSILOAD"});
  for (int i = 0; i < 400; ++i) before += crlf({std::string(100, static_cast<char>('a' + i % 26))});
  put("c/full/txtsetup.sif", before);

  EXPECT_EQ(GetParam().rewrite("C:\\full\\txtsetup.sif"), 0);
  EXPECT_EQ(get("c/full/txtsetup.sif"), before);
  EXPECT_FALSE(pelcor_test::fs::exists(root / "c" / "full" / "txtsetup.sif1"));
  EXPECT_NE(log().find(std::string(GetParam().name) +
                       "() : Could not write file [C:\\full\\txtsetup.sif1]. Error : [112]"),
            std::string::npos)
      << log();
}

INSTANTIATE_TEST_SUITE_P(Rewriters, FullDiskTest, ::testing::ValuesIn(rewriters),
                         [](const auto& info) { return std::string(info.param.name); });

// A file with NUL bytes is no text the edits can keep byte for byte: it is
// left as it was, whichever rewrite meets it.
class NulByteTest : public PrepareTest, public ::testing::WithParamInterface<rewriter> {};

// Setup text of 2080 bytes with every marker pair and the DYNA markers.
std::string marked_setup_text() {
  std::string text = crlf({"[SourceDisksFiles]", ";CDRSTART", "x", ";CDREND", ";OBDRSTART", ";y", ";OBDREND",
                           "; NEWFILES_CDBOOTSTART", ";z", "; NEWFILES_CDBOOTEND", ";CMDLINE_OBDR_START", ";w",
                           ";CMDLINE_OBDR_END", "; DYNASTART = 1,,,,,,_x,4,1", "abc.sys = 1", "; DYNAEND",
                           "; DYNASCSILOAD", "; DYNASTRNG"});
  while (text.size() < 2080) text += crlf({std::string(std::min<std::size_t>(60, 2078 - text.size()), 'k')});
  return text;
}

// The same text as Windows saves it in "Unicode": UTF-16, little-endian, with a byte order mark.
std::string utf16(const std::string& text) {
  std::string wide = "\xFF\xFE";
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

TEST_P(NulByteTest, FileWithANulByteIsLeftUnchanged) {
  use_home_machine();
  std::string one_nul = marked_setup_text();
  ASSERT_EQ(one_nul.size(), 2080u);
  one_nul[one_nul.find("abc.sys") + 3] = '\0';  // in line 15
  const struct {
    const char* what;
    std::string before;
    int line;
  } cases[] = {{"one NUL byte", one_nul, 15}, {"UTF-16", utf16(marked_setup_text()), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("c/DR/txtsetup.sif", c.before);
    EXPECT_EQ(GetParam().rewrite(SIF), 0);
    EXPECT_TRUE(get("c/DR/txtsetup.sif") == c.before);
    EXPECT_FALSE(pelcor_test::fs::exists(home() / "txtsetup.sif1"));
    EXPECT_NE(log().find(std::string(GetParam().name) + "() : File [C:\\DR\\txtsetup.sif] holds a NUL byte in line " +
                         std::to_string(c.line) + ", left unchanged."),
              std::string::npos)
        << log();
  }
}

INSTANTIATE_TEST_SUITE_P(Rewriters, NulByteTest, ::testing::ValuesIn(rewriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
