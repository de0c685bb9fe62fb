// The consistency check: every image the builder writes passes, images of the
// same shape from genisoimage and xorriso pass, and each corruption of the
// worked image is named in the line the check prints for it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "iso_fixture.h"
#include "format/check.h"
#include "format/reader.h"
#include "iso/machine_image.h"

namespace iso_test {
namespace {

using pelcor_test::have_tool;
using pelcor_test::memory_reader;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

// Runs the check on an image held in memory. The size is passed apart from the reader, as the
// check measures extents against it.
std::vector<std::string> check(const std::string& bytes) {
  return check_image(memory_reader(bytes), bytes.size());
}

// One finding per line, for the failure messages of the tests below.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- Images the builder writes --------------------------------------------------

struct build_case {
  // Names the case in the test output; PrintTo hands it to GoogleTest, which would otherwise print
  // the raw bytes of the struct.
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name in C:\DR, bytes
  std::string list;
  friend void PrintTo(const build_case& c, std::ostream* os) { *os << c.what; }
};

class BuilderImages : public IsoTest, public ::testing::WithParamInterface<build_case> {};

// Puts the case's files into C:\DR, builds the image from its list and expects no finding at all.
// A list may name a file that was not put there, as the case of the missing boot image does, and
// the build must still succeed.
TEST_P(BuilderImages, PassTheCheck) {
  for (const auto& [name, bytes] : GetParam().files) put("c/DR/" + name, bytes);
  ASSERT_TRUE(build(GetParam().list)) << log();
  const std::vector<std::string> lines = check(image());
  EXPECT_TRUE(lines.empty()) << joined(lines);
}

// The opening lines of a build list, to which the cases append their file= lines. Without `boot`
// no boot image is named, so the caller can add an emulation type of its own.
std::string header(bool boot = true) {
  return std::string("outputfile=KAVRY.ISO\nmode=create\n") +
         (boot ? "emulation_type=0\nsector_count=4\nboot_image=C:\\DR\\boot.img\n" : "");
}

// Sixty files in one directory: its extent takes two sectors.
build_case large_directory() {
  build_case c{"a directory of more than one sector", {{"BOOT.IMG", pattern(2048, 1)}}, header()};
  // A record takes 33 bytes and the name, padded to an even length: 46 for a name such as
  // FILE1000.DAT. Sixty of them are 2760 bytes, and with 68 for "." and ".." they pass 2048. Only
  // 43 fit into the first sector, and as a record does not cross a sector's end, zero bytes are
  // left behind the last one there.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "FILE" + std::to_string(1000 + i) + ".DAT";
    c.files.emplace_back(name, pattern(100 + i, i));
    c.list += "file=C:\\DR\\" + name + ",\\MANY\n";
  }
  return c;
}

// 150 directories: each path table takes two sectors.
build_case many_directories() {
  build_case c{"path tables of more than one sector, a deep tree",
               {{"BOOT.IMG", pattern(2048, 1)}, {"LEAF", pattern(10, 2)}},
               header()};
  // A path table record takes 8 bytes and the name, padded to even: 20 for DIRECTORY100. The 150
  // of them make 3000 bytes, more than one sector. Every directory holds the same source file, as
  // only the number of directories matters.
  for (int i = 0; i < 150; ++i) c.list += "file=C:\\DR\\LEAF,\\DIRECTORY" + std::to_string(100 + i) + "\n";
  // A chain in which each directory is the parent of the next, so parent numbers other than the
  // root's are checked too.
  c.list += "file=C:\\DR\\LEAF,\\A\\B\\C\\D\\E\\F\\G\\H\n";
  return c;
}

// Apart from the worked layout these are the edges of a build: a boot image named but not there,
// an image without files, files of no bytes between and behind others, and tables or directories
// longer than a sector. An empty file owns no sector, so the check must neither see it overlap its
// neighbour nor run past the end when it comes last.
INSTANTIATE_TEST_SUITE_P(
    Check, BuilderImages,
    ::testing::Values(
        build_case{"the worked layout",
                   {{"BOOT.IMG", boot_floppy(1)}, {"NTLDR", pattern(214416, 2)}, {"ACPI.SYS", pattern(100000, 3)}},
                   worked_list},
        build_case{"a boot image that is missing: no catalog, no boot record",
                   {{"NTLDR", pattern(5000, 2)}},
                   header() + "file=C:\\DR\\NTLDR,\\\n"},
        build_case{"no file at all", {}, header(false) + "emulation_type=2\n"},
        build_case{"empty files, the last one at the image's end",
                   {{"BOOT.IMG", pattern(4096, 1)}, {"E1", ""}, {"E2", ""}, {"MID", pattern(3000, 2)}, {"E3", ""}},
                   header() + "file=C:\\DR\\E1,\\\nfile=C:\\DR\\E2,\\A\nfile=C:\\DR\\MID,\\A\n"
                              "file=C:\\DR\\E3,\\A\\B\n"},
        large_directory(), many_directories()));

// Other tools' images of the same shape: the check holds ISO 9660, not only
// what this builder happens to write.
TEST_F(IsoTest, OtherToolsImagesPassTheCheck) {
  const fs::path dir = root / "tools";
  // A floppy image of full size, as both tools emulate a floppy for -b unless told otherwise and
  // refuse other sizes.
  write_file(dir / "tree" / "BOOT.IMG", boot_floppy(1));
  write_file(dir / "tree" / "NTLDR", pattern(214416, 2));
  write_file(dir / "tree" / "EMPTY", "");
  write_file(dir / "tree" / "I386" / "ACPI.SYS", pattern(100000, 3));
  write_file(dir / "tree" / "I386" / "SUB" / "X.TXT", "x");
  const std::string tree = quote((dir / "tree").string());
  struct tool_case {
    const char* tool;
    std::string command;
  };
  // The second command makes no boot catalog but adds Rock Ridge and Joliet: System Use areas
  // behind the identifiers and a supplementary volume descriptor with a tree of its own. The check
  // has to accept both, while it refuses records whose extra length holds no such area.
  for (const tool_case& c : {
           tool_case{"genisoimage", "genisoimage -quiet -b BOOT.IMG -c BOOT.CAT -o "},
           tool_case{"genisoimage", "genisoimage -quiet -R -J -o "},
           tool_case{"xorriso", "xorriso -as mkisofs -quiet -b BOOT.IMG -c BOOT.CAT -o "},
       }) {
    // A tool that is not installed is passed over in silence, so on a machine with neither of them
    // this test passes without having checked an image.
    if (!have_tool(c.tool)) continue;
    const fs::path image = dir / "tool.iso";
    const auto made = run(c.command + quote(image.string()) + " " + tree);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::string> lines = check(read_file(image));
    EXPECT_TRUE(lines.empty()) << c.command << "\n" << joined(lines);
  }
}

// --- Corruptions of the worked image --------------------------------------------
//
// Sectors: boot catalog 15, descriptors 16 to 18, L table 19, M table 20, root
// 21 (records: "." 0, ".." 34, BOOT.IMG 68, I386 110, NTLDR 148), I386 22
// ("." 0, ".." 34, ACPI.SYS 68), BOOT.IMG 23, NTLDR 743, ACPI.SYS 848; 897 in all.

constexpr std::size_t at(std::size_t sector, std::size_t offset = 0) { return sector * 2048 + offset; }

// Stores the low byte first; `bytes` is 2 for the 16-bit fields. A Logical Block Size of 512
// becomes 00 02.
void put_le(std::string& image, std::size_t offset, std::uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) image[offset + i] = static_cast<char>(value >> (8 * i));
}
// Stores the high byte first: 512 in two bytes becomes 02 00. Used alone on a field recorded in
// both orders, it sets the two halves at odds.
void put_be(std::string& image, std::size_t offset, std::uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) image[offset + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}
// ISO 9660 records a 32-bit number twice, little-endian and then big-endian, in eight bytes.
// Writing both keeps the halves in agreement, so the check reaches the wrong value itself instead
// of reporting that the halves differ.
void put_both(std::string& image, std::size_t offset, std::uint32_t value) {
  put_le(image, offset, value);
  put_be(image, offset + 4, value);
}

// Where directory records start in the image. Within a record the cases below add 2 for the
// extent, 10 for the data length, 18 for the date, 25 for the flags, 28 for the Volume Sequence
// Number and 33 for the identifier; the big-endian half of a 32-bit number lies 4 bytes further
// on.
constexpr std::size_t root_record = at(16, 156);
constexpr std::size_t i386_in_root = at(21, 110);
constexpr std::size_t ntldr = at(21, 148);
constexpr std::size_t acpi = at(22, 68);

// One way to spoil the worked image. `corrupt` may change its size too, as the truncating cases
// do.
struct corruption {
  const char* what;
  std::function<void(std::string&)> corrupt;
  const char* line;  // what the check must print for it, among its lines
  friend void PrintTo(const corruption& c, std::ostream* os) { *os << c.what; }
};

// Builds the worked image afresh for each test. The file sizes decide the sectors listed above:
// NTLDR's 214416 bytes take 105 sectors, from 743 to 847, and ACPI.SYS's 100000 take 49, from 848
// to 896.
class WorkedImage : public IsoTest {
 protected:
  void SetUp() override {
    IsoTest::SetUp();
    put("c/DR/BOOT.IMG", boot_floppy(1));
    put("c/DR/NTLDR", pattern(214416, 2));
    put("c/DR/ACPI.SYS", pattern(100000, 3));
    ASSERT_TRUE(build(worked_list)) << log();
    built = image();
    // Every fixed offset below rests on this layout. If the builder came to place things
    // differently, this stops the test here when the size changes, rather than letting it corrupt
    // the wrong bytes.
    ASSERT_EQ(built.size(), 897u * 2048);
  }
  // The good image. Tests change a copy of it, or put each byte back as they go.
  std::string built;
};

class Corruptions : public WorkedImage, public ::testing::WithParamInterface<corruption> {};

TEST_P(Corruptions, AreNamed) {
  // The untouched image must have no findings, or the expected line could come from something
  // other than the corruption.
  ASSERT_TRUE(check(built).empty()) << joined(check(built));
  std::string bad = built;
  GetParam().corrupt(bad);
  const std::vector<std::string> lines = check(bad);
  // The line is looked for among all findings, as one change can cause several: the image cut to
  // 896 sectors is used twice, once for the Volume Space Size and once for the file that now runs
  // past the end.
  EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().line), lines.end())
      << "expected: " << GetParam().line << "\ngot:\n" << joined(lines);
}

// The numbers in the lines follow from the layout: 897 sectors are 1837056 bytes, and 100 more
// make 1837156. The extent 0xFFFFFFF0 tests the arithmetic: with ACPI.SYS's 49 sectors added it
// would wrap to 33 in 32 bits and seem to lie inside the image, so the end has to be computed in a
// wider type.
INSTANTIATE_TEST_SUITE_P(
    Check, Corruptions,
    ::testing::Values(
        corruption{"a partial sector at the end", [](std::string& i) { i += std::string(100, '\0'); },
                   "image: 1837156 bytes, not a whole number of 2048-byte sectors"},
        corruption{"too short for the descriptors", [](std::string& i) { i.resize(at(16)); },
                   "image: 32768 bytes, too short for a primary volume descriptor at sector 16"},
        corruption{"truncated by a sector", [](std::string& i) { i.resize(at(896)); },
                   "primary volume descriptor: Volume Space Size is 897 sectors, the image has 896"},
        corruption{"truncated: the last file runs past the end", [](std::string& i) { i.resize(at(896)); },
                   "/I386/ACPI.SYS: 100000 bytes at sector 848 run past the image's 896 sectors"},
        corruption{"sector 16 overwritten", [](std::string& i) { i.replace(at(16), 2048, 2048, 'x'); },
                   "sector 16: not a primary volume descriptor with a root directory record"},
        corruption{"Volume Space Size", [](std::string& i) { put_both(i, at(16, 80), 900); },
                   "primary volume descriptor: Volume Space Size is 900 sectors, the image has 897"},
        corruption{"Volume Space Size, big-endian half", [](std::string& i) { put_be(i, at(16, 84), 898); },
                   "primary volume descriptor: Volume Space Size is 897 little-endian and 898 big-endian"},
        corruption{"Logical Block Size", [](std::string& i) {
                     // A 16-bit field in both byte orders takes four bytes: little-endian at 128,
                     // big-endian at 130.
                     put_le(i, at(16, 128), 512, 2);
                     put_be(i, at(16, 130), 512, 2);
                   },
                   "primary volume descriptor: Logical Block Size is 512, not 2048"},
        corruption{"no terminator", [](std::string& i) { i.replace(at(18), 2048, 2048, '\0'); },
                   "sector 18: not a volume descriptor, and no terminator before it"},
        corruption{"a second primary descriptor", [](std::string& i) { i[at(17)] = 1; },
                   "sector 17: a second primary volume descriptor"},
        corruption{"root record in the descriptor", [](std::string& i) { put_both(i, root_record + 2, 22); },
                   "primary volume descriptor: the root's record says sector 22, the path tables say sector 21"},
        corruption{"no M path table", [](std::string& i) { put_be(i, at(16, 148), 0); },
                   "primary volume descriptor: no M path table"},
        corruption{"L path table past the image", [](std::string& i) { put_le(i, at(16, 140), 5000); },
                   "L path table: sectors 5000 to 5000 lie outside the image's 897 sectors"},
        corruption{"Path Table Size too small for its records", [](std::string& i) { put_both(i, at(16, 132), 20); },
                   "L path table: the record at byte 10 runs past the Path Table Size of 20"},
        corruption{"M path table's extent of I386", [](std::string& i) { put_be(i, at(20, 12), 23); },
                   "path tables: directory 2 is I386 at sector 22 in directory 1 in the L path table, I386 at sector "
                   "23 in directory 1 in the M path table"},
        corruption{"a parent that is not an earlier directory", [](std::string& i) {
                     // The root's path table record takes 10 bytes, so I386's starts at byte 10
                     // and its parent number lies at 16. It is changed in the L and the M table
                     // alike, so that the two still agree and the parent itself is what is wrong.
                     put_le(i, at(19, 16), 2, 2);
                     put_be(i, at(20, 16), 2, 2);
                   },
                   "L path table: directory 2 (I386) names directory 2 as its parent, not an earlier one"},
        corruption{"root's path table record", [](std::string& i) {
                     // The root is directory 1 and its own parent; byte 6 of the table holds that
                     // parent number.
                     put_le(i, at(19, 6), 2, 2);
                     put_be(i, at(20, 6), 2, 2);
                   },
                   "L path table: the first record is not the root's"},
        corruption{"I386's record in the root points at the root", [](std::string& i) { put_both(i, i386_in_root + 2, 21); },
                   "/I386: the record says sector 21, the path tables say sector 22"},
        corruption{"I386's record renamed", [](std::string& i) { i[i386_in_root + 33 + 3] = '7'; },
                   "/I387: a directory the path tables do not have"},
        corruption{"a directory without its record", [](std::string& i) { i[i386_in_root + 33 + 3] = '7'; },
                   "/I386: in the path tables, but without a record in its parent"},
        corruption{"'.' of the root", [](std::string& i) { put_both(i, at(21, 2), 30); },
                   "/: '.' points at sector 30, not at its own extent 21"},
        corruption{"'.' of I386 says another length", [](std::string& i) { put_both(i, at(22, 10), 4096); },
                   "/I386: '.' says 4096 bytes, its record in its parent says 2048"},
        corruption{"first record not '.'", [](std::string& i) { i[at(22, 33)] = 5; },
                   "/I386: the first record is not '.'"},
        corruption{"'..' of I386", [](std::string& i) { put_both(i, at(22, 34 + 2), 22); },
                   "/I386: '..' points at sector 22, not at its parent's extent 21"},
        corruption{"'..' of the root", [](std::string& i) { put_both(i, at(21, 34 + 2), 22); },
                   "/: '..' points at sector 22, not at its parent's extent 21"},
        corruption{"a malformed record", [](std::string& i) { i[ntldr] = 20; },
                   "/: a malformed directory record at byte 148 of its extent"},
        corruption{"two files overlap", [](std::string& i) { put_both(i, ntldr + 2, 700); },
                   "/BOOT.IMG and /NTLDR share sector 700"},
        corruption{"a file over a directory", [](std::string& i) { put_both(i, acpi + 2, 22); },
                   "/I386 and /I386/ACPI.SYS share sector 22"},
        corruption{"a file in the system area", [](std::string& i) { put_both(i, acpi + 2, 3); },
                   "the system area and /I386/ACPI.SYS share sector 3"},
        corruption{"a file over the path tables", [](std::string& i) { put_both(i, acpi + 2, 19); },
                   "the L path table and /I386/ACPI.SYS share sector 19"},
        corruption{"a length past the image", [](std::string& i) { put_both(i, acpi + 10, 4000000); },
                   "/I386/ACPI.SYS: 4000000 bytes at sector 848 run past the image's 897 sectors"},
        corruption{"an extent past the image", [](std::string& i) { put_both(i, acpi + 2, 0xFFFFFFF0); },
                   "/I386/ACPI.SYS: 100000 bytes at sector 4294967280 run past the image's 897 sectors"},
        corruption{"a file's extent, big-endian half", [](std::string& i) { put_be(i, acpi + 6, 849); },
                   "/I386/ACPI.SYS: Location of Extent is 848 little-endian and 849 big-endian"},
        corruption{"a file's length, big-endian half", [](std::string& i) { put_be(i, acpi + 14, 7); },
                   "/I386/ACPI.SYS: Data Length is 100000 little-endian and 7 big-endian"},
        corruption{"validation entry checksum", [](std::string& i) { i[at(15, 28)] ^= 1; },
                   "boot catalog: the validation entry's checksum is wrong"},
        corruption{"validation entry key bytes", [](std::string& i) { i[at(15, 30)] = 0; },
                   "boot catalog: no validation entry at sector 15"},
        corruption{"Boot Indicator", [](std::string& i) { i[at(15, 32)] = 0x44; },
                   "boot catalog: the default entry's Boot Indicator is 68"},
        corruption{"Load RBA on a directory", [](std::string& i) { put_le(i, at(15, 40), 22); },
                   "boot catalog: Load RBA 22 is not the extent of a file"},
        corruption{"Load RBA inside a file", [](std::string& i) { put_le(i, at(15, 40), 24); },
                   "boot catalog: Load RBA 24 is not the extent of a file"},
        corruption{"boot catalog past the image", [](std::string& i) { put_le(i, at(17, 71), 5000); },
                   "boot record: the boot catalog's sector 5000 lies outside the image's 897 sectors"},
        // Records that hide others from every reader.
        corruption{"'.' of I386 grown over '..' and the file", [](std::string& i) { i[at(22)] = '\xB8'; },
                   "/I386 '.': Length of Directory Record is 184, its identifier takes 34 and the rest is no System "
                   "Use area"},
        corruption{"'..' of the root grown over the files", [](std::string& i) { i[at(21, 34)] = '\xB8'; },
                   "/ '..': Length of Directory Record is 184, its identifier takes 34 and the rest is no System Use "
                   "area"},
        corruption{"a file's record grown into the next", [](std::string& i) { i[at(21, 68)] = 44; },
                   "/BOOT.IMG: Length of Directory Record is 44, its identifier takes 42 and the rest is no System "
                   "Use area"},
        corruption{"a file's record shrunk into its pad byte", [](std::string& i) { i[acpi] = 41; },
                   "/I386/ACPI.SYS: Length of Directory Record is 41, its identifier takes 42"},
        corruption{"bytes behind a sector's last record", [](std::string& i) { i[at(22, 2000)] = 1; },
                   "/I386: byte 2000 of its extent, behind the last record of its sector, is not zero"},
        corruption{"Boot Media Type", [](std::string& i) { i[at(15, 33)] = 0x28; },
                   "boot catalog: the default entry's Boot Media Type is 40"}));

// Fields outside the standard that every reader reads the same are found by
// the check, and the reader hands the tree on with them; a finding that
// changes what is read refuses the image with it.
struct field_case {
  // Unlike a corruption above, a case here must produce its line and no other, and `read` says on
  // which side of the reader's division it falls.
  const char* what;
  std::function<void(std::string&)> corrupt;
  const char* line;  // the check's only line
  bool read;         // the reader hands the tree on
  friend void PrintTo(const field_case& c, std::ostream* os) { *os << c.what; }
};

class FieldFindings : public WorkedImage, public ::testing::WithParamInterface<field_case> {};

TEST_P(FieldFindings, AreHandedOnWithTheTreeOrRefuseIt) {
  std::string bad = built;
  GetParam().corrupt(bad);
  // Compared as a whole list: a second finding would leave open which of them made the reader
  // refuse.
  EXPECT_EQ(check(bad), std::vector<std::string>{GetParam().line});
  image_tree tree;
  // A step_result holds something only on failure, so a true `refused` means that the image was
  // turned down.
  const step_result refused = read_image(memory_reader(bad), bad.size(), tree);
  if (GetParam().read) {
    EXPECT_FALSE(refused) << refused->message;
    EXPECT_EQ(tree.facts.field_findings, std::vector<std::string>{GetParam().line});
    // The tree is not merely non-empty: a file below a subdirectory can still be found in spite of
    // the finding.
    EXPECT_NE(tree.resolve_path("\\I386\\ACPI.SYS"), nullptr);
  } else {
    ASSERT_TRUE(refused);
    // The refusal carries the very line the check prints, and nothing read before it stays in the
    // tree.
    EXPECT_EQ(refused->message, GetParam().line);
    EXPECT_EQ(tree.size(), 0u);
  }
}

// Month 13 goes to byte 19, the second byte of the date at 18. The reserved bit 0x20 joins the
// directory bit 0x02 of "." and gives the 0x22 in the line. The Volume Sequence Number has 16 bits
// in both orders, so its low bytes lie at 28 and 31, and both are set to keep the halves equal.
// The Volume Creation Date is text, year first, so its month is the two digits at 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Check, FieldFindings,
    ::testing::Values(
        field_case{"a file's month 13", [](std::string& i) { i[ntldr + 19] = 13; },
                   "/NTLDR: Recording Date and Time out of range", true},
        field_case{"a reserved flag bit in a '.' record", [](std::string& i) { i[at(22, 25)] |= 0x20; },
                   "/I386 '.': File Flags 0x22 (hidden, associated, record format, protection or reserved bits)", true},
        field_case{"a record's Volume Sequence Number", [](std::string& i) { i[acpi + 28] = 2; i[acpi + 31] = 2; },
                   "/I386/ACPI.SYS: Volume Sequence Number is 2, the volume's is 1", true},
        field_case{"an interleave gap", [](std::string& i) { i[acpi + 27] = 1; },
                   "/I386/ACPI.SYS: recorded interleaved (File Unit Size 0, Interleave Gap Size 1)", false},
        field_case{"a Volume Creation month 13", [](std::string& i) { i[at(16, 813 + 4)] = '1'; i[at(16, 813 + 5)] = '3'; },
                   "primary volume descriptor: Volume Creation Date and Time out of range", true},
        field_case{"a File Structure Version of 2", [](std::string& i) { i[at(16, 881)] = 2; },
                   "primary volume descriptor: File Structure Version is 2, not 1", false},
        field_case{"a hidden file", [](std::string& i) { i[acpi + 25] |= 1; },
                   "/I386/ACPI.SYS: File Flags 0x01 (hidden, associated, record format, protection or reserved bits)",
                   false},
        field_case{"a name's version that is no number", [](std::string& i) { i.replace(ntldr + 33 + 3, 2, ";X"); },
                   "/NTL;X: the identifier's version 'X' is not a number from 1 to 32767", false}));

// Names that are no text are shown escaped, so a line never carries control bytes.
TEST_F(WorkedImage, IdentifiersAreShownEscaped) {
  std::string bad = built;
  // The first letter of NTLDR becomes an escape character, which a terminal would act on if it
  // were printed as it is.
  bad[ntldr + 33] = '\x1b';
  // Sector 700 lies inside BOOT.IMG, which runs from 23 to 742. The overlap is there only to make
  // the check print the altered name in a line.
  put_both(bad, ntldr + 2, 700);
  const std::vector<std::string> lines = check(bad);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/BOOT.IMG and /\\x1BTLDR share sector 700"), lines.end())
      << joined(lines);
}

// A directory whose records point back up the tree is walked once: the check
// ends, and says so.
TEST_F(WorkedImage, DirectoryLoopsEnd) {
  std::string bad = built;
  // The entry gets the root's extent, the directory flag and the root's length of 2048, so
  // following it would lead from the root through I386 to the root again, without end.
  put_both(bad, acpi + 2, 21);  // a "file" over the root
  bad[acpi + 25] = 2;           // ... that claims to be a directory
  put_both(bad, acpi + 10, 2048);
  const std::vector<std::string> lines = check(bad);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/I386/ACPI.SYS: a directory the path tables do not have"),
            lines.end())
      << joined(lines);
}

TEST_F(WorkedImage, ManyInconsistenciesEndInOneSummingLine) {
  std::string bad = built;
  // The root's sector filled with records of one-letter files, all over the
  // boot image and each with both halves of its numbers at odds.
  for (std::size_t offset = 68; offset + 34 <= 2048; offset += 34) {
    // From byte 68 to the end of the sector there is room for 58 records of 34 bytes. Each gives
    // at least two lines, for its extent and for its length, so the 116 or more findings pass the
    // limit of 100.
    const std::size_t r = at(21, offset);
    bad.replace(r, 34, 34, '\0');
    bad[r] = 34;
    // Only the little-endian halves are set; the big-endian ones stay zero from the filling above.
    // Sector 23 is the start of the boot image.
    put_le(bad, r + 2, 23);
    put_le(bad, r + 10, 2048);
    // An identifier of one letter makes the record 33 + 1 = 34 bytes, already even, so it needs no
    // pad byte.
    bad[r + 32] = 1;
    bad[r + 33] = static_cast<char>('A' + offset % 26);
  }
  const std::vector<std::string> lines = check(bad);
  // A hundred findings and the summing line: the list stays bounded however badly an image is
  // damaged.
  ASSERT_EQ(lines.size(), 101u) << joined(lines);
  EXPECT_EQ(lines.back(), "check: more than 100 inconsistencies; the rest are not listed");
}

// The block reader answers every read as the reader below it would, with one
// read below for each block, whatever the offsets, lengths and file end.
TEST(BlockReader, AnswersAsTheReaderBelowWithOneReadPerBlock) {
  std::string bytes(10000, '\0');
  // The term i / 251 keeps the bytes from simply repeating every 256, so data taken from a wrong
  // offset shows in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  int below = 0;
  // Behaves as a file does: fewer bytes than asked near the end, 0 at or behind it. It counts its
  // calls, which is how the test sees whether a block was reused.
  const image_reader plain = [&bytes, &below](std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
    ++below;
    if (offset >= bytes.size()) return std::int64_t{0};
    const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
    std::memcpy(destination, bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
  };
  const image_reader blocks = block_reader(plain, 4096);
  // The order matters, as each case meets the block the ones before it left. The 10000 bytes make
  // blocks at 0 and 4096 and a short one of 1808 bytes at 8192. The read at 9900 gets its 100
  // bytes from that short block, and the one at 10000 learns from it that the end is reached;
  // 12288 starts another block and costs a read, though it yields nothing.
  const struct {
    std::uint64_t offset;
    std::size_t length;
    int reads_below;  // the reads below this one takes
  } cases[] = {
      {0, 2048, 1},     {2048, 2048, 0},  // one block, two sectors
      {4000, 200, 1},                     // across two blocks: read whole from below
      {4096, 100, 1},   {5000, 300, 0},   {8192, 2048, 1},  // the last, short block
      {9900, 500, 0},                     // fewer bytes at the end
      {10000, 10, 0},   {12288, 10, 1},   // past the end
      {100, 9000, 1},                     // larger than a block: straight through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Both buffers start with the same filler, so comparing them whole also shows that a short
    // read leaves the bytes behind its end untouched.
    std::vector<std::uint8_t> got(c.length, 0xEE), expected(c.length, 0xEE);
    below = 0;
    const std::int64_t n = blocks(c.offset, got.data(), c.length);
    // Checked before the comparison with `plain`, which raises the same counter.
    EXPECT_EQ(below, c.reads_below);
    EXPECT_EQ(n, plain(c.offset, expected.data(), c.length));
    EXPECT_EQ(got, expected);
  }
  const image_reader failing = block_reader(
      [](std::uint64_t, std::uint8_t*, std::size_t) { return std::int64_t{-1}; }, 4096);
  std::uint8_t byte = 0;
  // A failure below comes through as -1 and is not mistaken for the end of the file, which is 0.
  EXPECT_EQ(failing(10, &byte, 1), -1);
}

TEST_F(WorkedImage, ReadFailureIsNamed) {
  const image_reader failing = [this](std::uint64_t offset, std::uint8_t* destination, std::size_t length) {
    // Everything before the root directory can be read, so the check gets through the descriptors
    // and path tables and fails on the root's extent: 21 * 2048 = 43008, the byte named in the
    // line.
    if (offset >= at(21)) return std::int64_t{-1};
    return memory_reader(built)(offset, destination, length);
  };
  const std::vector<std::string> lines = check_image(failing, built.size());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "image: cannot read 2048 bytes at byte 43008") << joined(lines);
}

// Any single damaged byte of the descriptors, path tables or directories gives
// lines or none, never a crash or a read outside the image.
TEST_F(WorkedImage, EveryDamagedMetadataByteIsSurvived) {
  // Covers sectors 15 to 22, from the boot catalog to the last directory. The file data behind
  // them is left out.
  for (std::size_t offset = at(15); offset < at(23); ++offset) {
    const char original = built[offset];
    // Changed in place, since the reader below takes its bytes from `built`; copying the whole
    // image for each of the 16384 offsets would be slow. The byte is put back at the end of each
    // round, so damage does not add up.
    built[offset] = static_cast<char>(~original);
    bool outside = false;
    const image_reader bounded = [this, &outside](std::uint64_t position, std::uint8_t* destination,
                                                  std::size_t length) {
      // Only noted here and expected after the check has returned, so that a failure names the
      // damaged byte.
      if (position + length > built.size()) outside = true;
      return memory_reader(built)(position, destination, length);
    };
    // The findings are not looked at: some bytes, such as those of a name in a descriptor, may
    // change without making the image inconsistent.
    check_image(bounded, built.size());
    EXPECT_FALSE(outside) << "damaged byte " << offset;
    built[offset] = original;
  }
}

// --- The check of a file on the machine ------------------------------------------

TEST_F(WorkedImage, FileCheckLogsEachInconsistency) {
  // The second argument opens each line logged, so the log tells which operation asked for the
  // check.
  EXPECT_TRUE(check_image_file("C:\\DR\\KAVRY.ISO", "CreateIsoImage"));
  EXPECT_NE(log().find("CreateIsoImage: 'C:\\DR\\KAVRY.ISO' is consistent.\r\n"), std::string::npos) << log();

  std::string bad = built;
  // The default entry starts at byte 32 of the catalog and its Load RBA at 40; 22 is the extent of
  // the directory I386. With the data length below, the image has two unrelated faults, and both
  // must be logged: the check does not stop at the first.
  put_le(bad, at(15, 40), 22);
  put_both(bad, acpi + 10, 4000000);
  put("c/DR/BAD.ISO", bad);
  EXPECT_FALSE(check_image_file("C:\\DR\\BAD.ISO", "CreateIsoImage"));
  const std::string text = log();
  EXPECT_NE(text.find("CreateIsoImage: C:\\DR\\BAD.ISO: /I386/ACPI.SYS: 4000000 bytes at sector 848 run past the "
                      "image's 897 sectors\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("CreateIsoImage: C:\\DR\\BAD.ISO: boot catalog: Load RBA 22 is not the extent of a file\r\n"),
            std::string::npos)
      << text;
  // The name is part of the text searched for, because the good image's own "is consistent" line
  // is already in the log.
  EXPECT_EQ(text.find("'C:\\DR\\BAD.ISO' is consistent"), std::string::npos) << text;

  // A file that cannot be opened fails the check as well, with a line of its own; error 2 is
  // Win32's code for a file not found.
  EXPECT_FALSE(check_image_file("C:\\DR\\MISSING.ISO", "CreateIsoImage"));
  EXPECT_NE(log().find("CreateIsoImage: couldn't open 'C:\\DR\\MISSING.ISO' to check it. Error : [2]"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace iso_test
