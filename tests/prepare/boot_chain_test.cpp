// Would the demo's recovery image boot and start setup? Its image broken in
// place one link of the chain at a time, each break told by the check as the
// one finding it makes; the sound images of the demo and of another tool
// give none; and the independent judges agree: QEMU boots what the check
// passes and not the image whose boot record it faults, and xorriso reads
// the catalog fields the judgement read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo.h"
#include "demo_test.h"
#include "format/check.h"
#include "format/reader.h"
#include "support/judges.h"

namespace prepare_test {
namespace {

using pelcor_test::fs::path;
using pelcor_test::have_tool;
using pelcor_test::memory_reader;
using pelcor_test::quote;
using pelcor_test::read_file;
using pelcor_test::run;
using pelcor_test::write_file;

// Runs the image check over bytes held in memory and returns its lines in the order told, so an
// empty list means nothing was found. A finding of another kind gets a prefix, so one comparison
// of strings tests kind, wording, count and order together.
std::vector<std::string> boot_findings(const std::string& image) {
  std::vector<std::string> lines;
  for (const check_finding& f : check_image_findings(memory_reader(image), image.size()))
    lines.push_back((f.kind == check_kind::boot ? "" : "(not a boot finding) ") + f.line);
  return lines;
}

// Builds the demo image anew for each test and reads it into `tree`. The tests edit copies of
// `demo_image` and take their offsets from `tree`, which hold only while an edit overwrites bytes
// and never inserts or removes any.
class BootChain : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    load();
    ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
    demo_image = read_file(image());
    // read_image answers false when the image reads, and fills `tree` on the way; the two offset
    // helpers below depend on it.
    ASSERT_FALSE(read_image(memory_reader(demo_image), demo_image.size(), tree)) << "the demo image does not read";
  }

  // Where a file's bytes begin in the image, and where its record does.
  std::size_t data_of(const char* image_path) const {
    // An extent counts sectors of 2048 bytes, so extent 100 begins at byte 204800. A missing path
    // is recorded as a failure and gives 0, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    const image_node* node = tree.resolve_path(image_path);
    EXPECT_NE(node, nullptr) << image_path;
    return node ? std::size_t{node->extent} * 2048 : 0;
  }
  std::size_t record_of(const char* image_path) const {
    const image_node* node = tree.resolve_path(image_path);
    EXPECT_NE(node, nullptr) << image_path;
    // A file's record lies in its parent directory's extent, not beside its own data: the parent's
    // first byte plus the record's offset within that extent.
    return node ? std::size_t{tree.dir_by_number(node->parent)->extent} * 2048 + node->record_offset : 0;
  }
  // Renames a file in place: its identifier's byte `at` becomes `to`.
  void rename(std::string& image, const char* image_path, std::size_t at, char to) const {
    // In an ISO 9660 directory record the identifier starts at byte 33, after its length byte at
    // 32. Changing one letter keeps both lengths valid, but may leave the directory out of name
    // order.
    image[record_of(image_path) + 33 + at] = to;
  }

  std::string demo_image;
  image_tree tree;
};

// Every case overwrites a few bytes of a sound image and names the full list of findings expected.
// In the boot record at sector 17 the identifier starts at byte 7; its 23 letters make offset 22
// the last letter and offset 23 the first padding byte.
TEST_F(BootChain, EachBrokenLinkIsItsOwnFinding) {
  EXPECT_EQ(boot_findings(demo_image), std::vector<std::string>{}) << "the demo image";
  const std::size_t catalog = 15 * 2048;
  // The catalog's first 32 bytes are its validation entry, so the default entry starts at 30720 +
  // 32 = 30752. Within it byte 0 is the boot indicator, 1 the media type, 2 and 3 the load
  // segment, 6 and 7 the sector count.
  const std::size_t entry = catalog + 32;
  struct broken {
    const char* link;
    std::function<void(std::string&)> brake;
    std::vector<std::string> told;
  } const cases[] = {
      {"a byte of the Boot System Identifier", [](std::string& i) { i[17 * 2048 + 7 + 22] = 'M'; },
       {"would not boot: the boot record's Boot System Identifier at sector 17 is 'EL TORITO SPECIFICATIOM', not "
        "\"EL TORITO SPECIFICATION\" padded with zero bytes, which a firmware looks for"}},
      {"the Boot System Identifier padded with a blank", [](std::string& i) { i[17 * 2048 + 7 + 23] = ' '; },
       {"would not boot: the boot record's Boot System Identifier at sector 17 is 'EL TORITO SPECIFICATION ', not "
        "\"EL TORITO SPECIFICATION\" padded with zero bytes, which a firmware looks for"}},
      {"the default entry not bootable", [=](std::string& i) { i[entry] = 0; },
       {"would not boot: the boot catalog's default entry is not bootable (Boot Indicator 0, not 136)"}},
      {"the media type a 1.2 MB floppy", [=](std::string& i) { i[entry + 1] = 1; },
       {"would not boot: the boot catalog says a 1.2 MB floppy (1228800 bytes) for \\BOOTFLP.IMG, which is 1474560 bytes"}},
      {"the boot sector without 55 AA", [this](std::string& i) { i[data_of("\\BOOTFLP.IMG") + 510] = 0; },
       {"would not boot: the first sector of \\BOOTFLP.IMG, the floppy the boot catalog emulates, does not end with 55 AA"}},
      {"the BIOS parameter block's sectors per track",
       [this](std::string& i) { i[data_of("\\BOOTFLP.IMG") + 24] = 15; },
       {"would not boot: the BIOS parameter block of \\BOOTFLP.IMG says 15 sectors per track, not the 18 of the 1.44 MB "
        "floppy the boot catalog emulates"}},
      {"two partitions in a hard disk's master boot record",
       [=, this](std::string& i) {
         // Media type 4 makes the same file count as a hard disk, so its first sector is now
         // judged as a master boot record.
         i[entry + 1] = 4;
         const std::size_t mbr = data_of("\\BOOTFLP.IMG");
         // Clears all four 16-byte partition entries, so that exactly the two set below count. The
         // loop stops before 510 to keep the 55 AA, whose loss would be a different finding.
         for (std::size_t b = 446; b < 510; ++b) i[mbr + b] = 0;
         // The type is byte 4 of an entry, and the second entry begins at 446 + 16 = 462.
         i[mbr + 446 + 4] = 0x06;
         i[mbr + 462 + 4] = 0x07;
       },
       {"would not boot: \\BOOTFLP.IMG, the hard disk the boot catalog emulates, has 2 partitions in its master boot "
        "record, where a firmware boots one"}},
      {"a no-emulation load segment",
       [=](std::string& i) {
         i[entry + 1] = 0;
         // The segment is stored low byte first: 00 10 is 0x1000, the 4096 of the message.
         i[entry + 2] = 0x00;
         i[entry + 3] = 0x10;
       },
       {"would not boot: the boot catalog's default entry loads \\BOOTFLP.IMG at segment 4096, where a firmware loads "
        "only at 0 or 1984 (0x07C0)"}},
      {"a no-emulation entry that loads nothing",
       [=](std::string& i) {
         i[entry + 1] = 0;
         i[entry + 6] = 0;
         i[entry + 7] = 0;
       },
       {"would not boot: the boot catalog's default entry loads no sector of \\BOOTFLP.IMG (Sector Count 0)"}},
      {"a no-emulation entry that loads past its file",
       [=](std::string& i) {
         i[entry + 1] = 0;
         // Low byte first again: 0x0B41 is 2881, while 1474560 bytes make 2880 virtual sectors of
         // 512.
         i[entry + 6] = 0x41;
         i[entry + 7] = 0x0B;  // 2881 virtual sectors, one more than the file's 720 sectors hold
       },
       {"would not boot: the boot catalog's default entry loads 2881 virtual sectors of \\BOOTFLP.IMG, which holds "
        "1474560 bytes"}},
      {"a loaded file without its [SourceDisksFiles] entry",
       [this](std::string& i) {
         const std::size_t sif = data_of("\\TXTSETUP.SIF");
         // The search starts at the file's own data, so an earlier match in the image cannot be
         // hit. The '=' picks the entry rather than a mere mention of the name; offset 10 is the
         // final 's', which leaves aic78xx.syz listed and aic78xx.sys without an entry.
         i[i.find("aic78xx.sys=", sif) + 10] = 'z';
       },
       {"would not boot: aic78xx.sys, which [SCSI.Load] makes setup load, has no entry in [SourceDisksFiles]"}},
      {"TXTSETUP.SIF renamed", [this](std::string& i) { rename(i, "\\TXTSETUP.SIF", 0, 'U'); },
       {"would not boot: \\TXTSETUP.SIF, which the setup loader \\SETUPLDR.BIN reads, is not in the image's root"}},
      {"a file [SCSI.Load] names renamed", [this](std::string& i) { rename(i, "\\I386\\AIC78XX.SYS", 6, 'Y'); },
       {"would not boot: \\I386\\AIC78XX.SYS, which [SCSI.Load] makes setup load, is not in the image"}},
      {"its compressed name instead", [this](std::string& i) { rename(i, "\\I386\\AIC78XX.SYS", 10, '_'); }, {}},
      {"a file the setup loader loads renamed", [this](std::string& i) { rename(i, "\\I386\\HAL.DLL", 0, 'G'); },
       {"would not boot: \\I386\\HAL.DLL, which the setup loader loads itself, is not in the image"}},
      // Another tool's rename in place can leave a directory out of order:
      // a field outside the standard, told as the dates are.
      {"a rename out of name order", [this](std::string& i) { rename(i, "\\I386\\HAL.DLL", 0, 'A'); },
       {"(not a boot finding) /I386: its records are not in name order ('DISK.SYS' before 'AAL.DLL')",
        "would not boot: \\I386\\HAL.DLL, which the setup loader loads itself, is not in the image"}},
      {"the tag file renamed", [this](std::string& i) { rename(i, "\\CDTAG.1", 6, '2'); },
       {"would not boot: \\CDTAG.1, the tag file of disk 1 of [SourceDisksNames], is not in the image's root"}},
      {"a section header without its ']'",
       [this](std::string& i) {
         const std::size_t sif = data_of("\\TXTSETUP.SIF");
         // Offset 10 is the ']' itself. The line number in the expected text counts lines of the
         // demo's TXTSETUP.SIF, so adding or removing lines above this section changes it.
         i[i.find("[SCSI.Load]", sif) + 10] = ' ';
       },
       {"would not boot: \\TXTSETUP.SIF does not read as a setup information file: line 38 opens a section header "
        "without its ']'"}},
  };
  for (const broken& c : cases) {
    SCOPED_TRACE(c.link);
    // A fresh copy for each case, so that breaks do not add up.
    std::string image = demo_image;
    c.brake(image);
    // Catches an edit that wrote the value already there and so broke nothing.
    ASSERT_NE(image, demo_image);
    EXPECT_EQ(boot_findings(image), c.told);
    // The reader hands the boot findings on with the tree: the image still reads.
    image_tree read;
    EXPECT_FALSE(read_image(memory_reader(image), image.size(), read));
  }
}

// Another tool's image of the demo's setup files, booted by the demo's
// floppy: nothing to tell.
TEST_F(BootChain, AnotherToolsBootableImageGivesNone) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const path tree_dir = root / "foreign";
  write_file(tree_dir / "BOOTFLP.IMG", read_file(home() / "BOOTFLP.IMG"));
  write_file(tree_dir / "SETUPLDR.BIN", read_file(home() / "bootdisk" / "setupldr.bin"));
  write_file(tree_dir / "TXTSETUP.SIF", read_file(home() / "txtsetup.sif"));
  write_file(tree_dir / "CDTAG.1", read_file(root / "d" / "cdtag.1"));
  for (const char* name : {"ntoskrnl.exe", "hal.dll", "setupdd.sys", "atapi.sys"})
    write_file(tree_dir / "I386" / name, read_file(root / "d" / "I386" / name));
  // Only the compressed name is present, and its content is plain text: no finding here means the
  // name alone satisfies the check.
  write_file(tree_dir / "I386" / "AIC78XX.SY_", "compressed");
  const path foreign = root / "foreign.iso";
  // xorriso chooses where the catalog goes, so the check has to follow the boot record to it.
  const auto made = run("xorriso -as mkisofs -quiet -b BOOTFLP.IMG -c BOOT.CAT -o " + quote(foreign.string()) + " " +
                        quote(tree_dir.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(boot_findings(read_file(foreign)), std::vector<std::string>{});
}

// xorriso reads the catalog's fields as the judgement read them.
TEST_F(BootChain, XorrisoReadsTheCatalogTheJudgementRead) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const auto report = run("xorriso -indev " + quote(image().string()) + " -report_el_torito plain 2>/dev/null");
  // Both are asserted first because the lines below dereference the sector and take the first
  // entry.
  ASSERT_TRUE(tree.facts.catalog_sector);
  ASSERT_FALSE(tree.facts.boot_entries.empty());
  const boot_image_entry& e = tree.facts.boot_entries.front();
  EXPECT_EQ(e.media_type, 2);  // what makes xorriso say fd1.4
  char line[160];
  // Rebuilds xorriso's report line from the fields our reader found, so column widths and blanks
  // must match exactly. Indicator 0x88 (136) prints as 'y', any other as 'n'.
  std::snprintf(line, sizeof line, "El Torito boot img :   1  BIOS  %c  fd1.4  0x%04x  0x00  %5u  %10u",
                e.boot_indicator == 0x88 ? 'y' : 'n', e.load_segment, e.sector_count, e.load_rba);
  EXPECT_NE(report.output.find("El Torito catalog  : " + std::to_string(*tree.facts.catalog_sector) + "  1\n"),
            std::string::npos)
      << report.output;
  // The closing newline ends the last number: without it, address 20 would also match a line
  // ending in 200.
  EXPECT_NE(report.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << report.output;
  EXPECT_NE(report.output.find("El Torito img path :   1  /BOOTFLP.IMG\n"), std::string::npos) << report.output;
}

// QEMU boots the image the check passes, and not the one whose boot record
// it faults.
TEST_F(BootChain, QemuBootsWhatTheCheckPasses) {
  if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  // This run also gives the second one its meaning: it shows that the banner does appear under
  // these options when the image is sound.
  const std::string sound = pelcor_test::boot_serial("-cdrom " + quote(image().string()) + " -boot d", demo::banner,
                                                     root / "boot");
  EXPECT_NE(sound.find(demo::banner), std::string::npos) << sound;

  std::string mutant = demo_image;
  mutant[17 * 2048 + 7 + 22] = 'M';
  // Exactly one finding, so the boot record is the only thing the check faults in the image QEMU
  // is given.
  ASSERT_EQ(boot_findings(mutant).size(), 1u);
  const path mutant_path = root / "mutant.iso";
  write_file(mutant_path, mutant);
  const std::string refused = pelcor_test::boot_serial("-cdrom " + quote(mutant_path.string()) + " -boot d",
                                                       demo::banner, root / "boot-mutant", 20);
  EXPECT_EQ(refused.find(demo::banner), std::string::npos) << refused;
}

}  // namespace
}  // namespace prepare_test
