// The creation flow end to end on the demo machine.
#include <string>

#include "demo.h"
#include "frame/frame.h"
#include "iso/model.h"
#include "pelcor.h"
#include "platform/faults.h"
#include "platform/win32.h"
#include "demo_test.h"
#include "format/check.h"
#include "support/judges.h"

namespace {

using namespace pelcor_test;
using prepare_test::count_of;

class CreateTest : public prepare_test::DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    // A tape signature, so that the CD build can be seen to leave it out.
    write_file(home() / "bootdisk" / "obdrsign", "obdrsign");
    std::string list = read_file(home() / "ZVList.txt");
    const std::string bootdr = "section=BOOTDR\r\n";
    list.insert(list.find(bootdr) + bootdr.size(), "file=obdrsign,\\\r\n");
    write_file(home() / "ZVList.txt", list);
    load();
  }
};

TEST_F(CreateTest, TapeBuild) {
  const std::string sif_before = read_file(home() / "txtsetup.sif");
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();

  EXPECT_TRUE(fs::exists(image()));
  EXPECT_FALSE(fs::exists(home() / "CDBOOT.ISO"));
  EXPECT_FALSE(fs::exists(home() / "list.txt"));
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  EXPECT_FALSE(fs::exists(home() / "qem.w2k"));  // not the Windows 2000 layout
  EXPECT_EQ(read_file(home() / "_ZZDRSGN"), "_ZZDRSGN");
  EXPECT_EQ(fs::file_size(home() / "partinfo.ppp"), 4104u);
  EXPECT_EQ(read_file(home() / "bootfix.bin"), read_file(home() / "tpbtfix.bin"));
  EXPECT_EQ(read_file(home() / "cdrom.sys"), read_file(home() / "tpcdrom.sys"));
  EXPECT_FALSE(bs.cd_boot);

  const std::string sif = read_file(home() / "txtsetup.sif");
  EXPECT_NE(sif, sif_before);
  EXPECT_EQ(sif.find("OBDRSTART"), std::string::npos);  // the tape block is switched on
  EXPECT_NE(sif.find("aic78xx.sys"), std::string::npos);  // the machine's own SCSI driver

  const std::string log_text = log();
  for (const char* step :
       {"Enter CreateIsoImage()\n", "Need to create cd image for tape\n", "Driver entry 1 is aic78xx\n",
        "\r\nCreating iso image file in the C:\\DR\\ directory\r\n\n", "Start SelectOBDREntrySetInSif()\n\n",
        "Start SelectCmdlineOBDREntrySetInSif()\n\n", "Start parse_cfg(C:\\DR\\list.txt)\n\n",
        "Successfully  created 'KAVRY.ISO' IMAGE file \n",
        "CreateIsoImage: 'C:\\DR\\KAVRY.ISO.new' is consistent.\r\n",
        "Successfully Created iso image file and exiting..\r\n\n"}) {
    EXPECT_NE(log_text.find(step), std::string::npos) << step;
  }
  EXPECT_EQ(log_text.find("couldn't access"), std::string::npos) << log_text;

  judge_image(image(), {{"/OBDRSIGN", "obdrsign"},
                        {"/DR/_ZZDRSGN", "_ZZDRSGN"},
                        {"/I386/AIC78XX.SYS", read_file(root / "c" / "WINNT" / "system32" / "drivers" / "aic78xx.sys")},
                        {"/SETUPLDR.BIN", read_file(home() / "bootdisk" / "setupldr.bin")}},
              root / "judged");
  expect_boot_banner(image(), demo::banner, root / "boot");

  // A second run edits the already edited setup file again.
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  EXPECT_EQ(count_of(read_file(home() / "txtsetup.sif"), "aic78xx.sys="), 2);
}

TEST_F(CreateTest, CdBuild) {
  write_file(home() / "CDBOOT.INI", "");
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1) << log();

  EXPECT_FALSE(fs::exists(home() / "CDBOOT.INI"));
  EXPECT_TRUE(fs::exists(image("CDBOOT.ISO")));
  EXPECT_FALSE(fs::exists(image()));
  EXPECT_TRUE(bs.cd_boot);
  EXPECT_EQ(read_file(home() / "bootfix.bin"), read_file(home() / "cdbtfix.bin"));
  EXPECT_EQ(read_file(home() / "cdrom.sys"), read_file(home() / "cdcdrom.sys"));
  // Removed for the build, so the CD does not carry it, and written again after.
  EXPECT_NE(log().find("cfe: couldn't access file 'C:\\DR\\BOOTDISK\\OBDRSIGN'"), std::string::npos);
  EXPECT_EQ(read_file(home() / "bootdisk" / "obdrsign"), "obdrsign");
  EXPECT_NE(log().find("Start SelectNewFilesEntrySetInSif ()\n"), std::string::npos);
  EXPECT_EQ(read_file(home() / "txtsetup.sif").find("NEWFILES_CDBOOTSTART"), std::string::npos);

  judge_image(image("CDBOOT.ISO"), {{"/SETUPLDR.BIN", read_file(home() / "bootdisk" / "setupldr.bin")}},
              root / "judged");
  expect_boot_banner(image("CDBOOT.ISO"), demo::banner, root / "boot");
  EXPECT_EQ(iso_listing(image("CDBOOT.ISO")).find("OBDRSIGN"), std::string::npos);

  // The next build is a tape build again: nothing carries the CD request over.
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  EXPECT_FALSE(bs.cd_boot);
  EXPECT_TRUE(fs::exists(image()));
  EXPECT_EQ(read_file(home() / "bootfix.bin"), read_file(home() / "tpbtfix.bin"));
  EXPECT_NE(iso_listing(image()).find("OBDRSIGN"), std::string::npos);
}

TEST_F(CreateTest, UnreadableCdRequestMeansTape) {
  write_file(home() / "CDBOOT.INI", "");
  win::HANDLE held = win::CreateFileA("C:\\DR\\CDBOOT.INI", win::GENERIC_READ, 0, nullptr,
                                      win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 1);
  win::CloseHandle(held);
  EXPECT_TRUE(fs::exists(home() / "CDBOOT.INI"));
  EXPECT_TRUE(fs::exists(image()));
  EXPECT_FALSE(bs.cd_boot);
}

TEST_F(CreateTest, Windows2000LayoutNeedsFreeSpace) {
  load("[free_space_mib]\nC = 239\n", 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("No space!"), std::string::npos);
  EXPECT_NE(errors.find("Not enough disk space\nNeeds about 250M free space to create image"), std::string::npos);
  EXPECT_TRUE(fs::exists(home() / "qem.w2k"));
  EXPECT_FALSE(fs::exists(image()));

  load("[free_space_mib]\nC = 240\n", 5);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
  EXPECT_EQ(read_file(home() / "bootdisk.w2k" / "obdrsign"), "obdrsign");
  EXPECT_TRUE(fs::exists(image()));
}

TEST_F(CreateTest, Windows2000SignatureFailureEndsTheFlow) {
  fs::remove_all(home() / "bootdisk.w2k");  // its obdrsign cannot be created
  load("", 5);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), -1);
  EXPECT_NE(log().find("Error in GenerateCDAndOBDRSignature()"), std::string::npos);
  EXPECT_NE(log().find("Error creating C:\\DR\\bootdisk.w2k\\obdrsign file, ret: 3\n"), std::string::npos);
}

TEST_F(CreateTest, RepeatedBuildsInOneProcessAreIdentical) {
  const std::string sif = read_file(home() / "txtsetup.sif");
  EXPECT_EQ(IsOBDRDrivePresent(), 0);  // the host's usual first call
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string first = read_file(image());
  // Each run edits txtsetup.sif, which the image carries: start the second
  // run from the same file to compare like with like.
  write_file(home() / "txtsetup.sif", sif);
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  EXPECT_TRUE(read_file(image()) == first);
  EXPECT_EQ(count_of(iso_listing(image()), "Directory listing of /\n"), 1);
}

// Every failure before the image is written leaves the last good image as it was.
TEST_F(CreateTest, FailedBuildsKeepTheLastGoodImage) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());
  const std::string template_list = read_file(home() / "ZVList.txt");

  struct {
    const char* what;
    std::string list;       // the template list for this run; empty: removed
    const char* message;
  } const cases[] = {
      {"no template list", "", "CreateIsoImage: the build list could not be made from C:\\DR\\ZVList.txt"},
      {"no output file", "mode=create\r\nemulation_type=2\r\nboot_image=BOOTFLP.IMG\r\n",
       "Output file for image not specified, exiting.\r\n"},
      {"file before boot image", "outputfile=KAVRY.ISO\r\nmode=create\r\nemulation_type=2\r\nsection=DRSPEC\r\nfile=drinfo.txt,\\\r\n",
       "parse_cfg: boot image must be specified before files.\r\n"},
      {"missing boot image", "outputfile=KAVRY.ISO\r\nmode=create\r\nemulation_type=2\r\nboot_image=NOSUCH.IMG\r\n",
       "CreateIsoImage: the boot image C:\\DR\\NOSUCH.IMG could not be entered, no image written."},
      {"replace mode, no such file in the image",
       "outputfile=KAVRY.ISO\r\nmode=replace\r\nemulation_type=2\r\nboot_image=BOOTFLP.IMG\r\n"
       "section=DRSPEC\r\nfile=drinfo.txt,\\I386\r\n",
       "Add Error: file to replace doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home() / "list.txt");
    if (c.list.empty()) {
      fs::remove(home() / "ZVList.txt");
      write_file(home() / "list.txt", "outputfile=KAVRY.ISO\r\nmode=create\r\n");  // an earlier run's
    } else {
      write_file(home() / "ZVList.txt", c.list);
    }
    const int result = CreateIsoImage(demo::setup_source);
    EXPECT_EQ(result, 0);
    if (c.message) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    EXPECT_TRUE(read_file(image()) == good);
    EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  }
  // The list without an output file stays for the user to look at.
  write_file(home() / "ZVList.txt", "mode=create\r\n");
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  EXPECT_TRUE(fs::exists(home() / "list.txt"));
}

TEST_F(CreateTest, UnreadableSourceFailsTheBuild) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());
  // The source is entered (its status needs no read), then its data cannot
  // be read when it is copied: a bad sector under it, which holds for root too.
  win::faults::plan bad_sector;
  bad_sector.unreadable = {(home() / "drinfo.txt").string()};
  win::faults::arm(bad_sector);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  win::faults::disarm();
  EXPECT_TRUE(read_file(image()) == good);
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  EXPECT_NE(log().find("write_files: read error in DRINFO.TXT after 0 bytes. Error : [30]"), std::string::npos);
}

TEST_F(CreateTest, NewImageThatFailsTheCheckIsNotPutInPlace) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());
  // The new image is written whole in place of a file an earlier run left,
  // but a bad sector under it keeps it from being read back to be checked.
  write_file(home() / "KAVRY.ISO.new", "left by an earlier run");
  win::faults::plan bad_sector;
  bad_sector.unreadable_names = {(home() / "KAVRY.ISO.new").string()};
  win::faults::arm(bad_sector);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  win::faults::disarm();
  EXPECT_TRUE(read_file(image()) == good);
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  const std::string text = log();
  EXPECT_NE(text.find("CreateIsoImage: C:\\DR\\KAVRY.ISO.new: image: cannot read 2048 bytes at byte 32768\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("CreateIsoImage: the image was not written; 'C:\\DR\\KAVRY.ISO' is as it was.\r\n"),
            std::string::npos)
      << text;
}

TEST_F(CreateTest, FullDiskKeepsTheLastGoodImage) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());

  // Move the home onto a small disk, then fill it until a second image no
  // longer fits beside the first.
  const fs::path saved = root / "home-saved";
  fs::rename(home(), saved);
  prepare_test::small_disk disk(home(), "16m");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason;
  ASSERT_EQ(run("cp -a " + quote(saved.string()) + "/. " + quote(home().string())).status, 0);
  // The log's copy is not the file the library made: loaded again, it makes
  // its log on the small disk.
  use_home_machine();
  const std::uintmax_t available = fs::space(home()).available;
  const std::uintmax_t keep = good.size() / 2;
  ASSERT_GT(available, keep);
  write_file(home() / "filler", std::string(available - keep, 'f'));
  ASSERT_LT(fs::space(home()).available, good.size());

  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  EXPECT_TRUE(read_file(image()) == good);
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  fs::remove(home() / "filler");  // room for the log's last lines
  EXPECT_NE(log().find("the image was not written; 'C:\\DR\\KAVRY.ISO' is as it was."), std::string::npos);
}

// The CD build takes the tape signature away while it builds; no way out of
// the flow leaves it missing, or the next tape image would lack it.
TEST_F(CreateTest, FailedCdBuildsPutTheTapeSignatureBack) {
  const std::string head = "outputfile=KAVRY.ISO\r\nmode=create\r\nemulation_type=2\r\n";
  struct {
    const char* what;
    std::string list;  // the template list for this run; empty: removed
  } const cases[] = {
      {"no template list", ""},
      {"no output file", "mode=create\r\nemulation_type=2\r\nboot_image=BOOTFLP.IMG\r\n"},
      {"file before boot image", head + "section=DRSPEC\r\nfile=drinfo.txt,\\\r\n"},
      {"missing boot image", head + "boot_image=NOSUCH.IMG\r\n"},
      {"replace mode", "outputfile=KAVRY.ISO\r\nmode=replace\r\nemulation_type=2\r\nboot_image=BOOTFLP.IMG\r\n"
                       "section=DRSPEC\r\nfile=drinfo.txt,\\DR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(home() / "CDBOOT.INI", "");
    if (c.list.empty())
      fs::remove(home() / "ZVList.txt");
    else
      write_file(home() / "ZVList.txt", c.list);
    EXPECT_EQ(CreateIsoImage(demo::setup_source), 0) << log();
    EXPECT_TRUE(bs.cd_boot);
    EXPECT_EQ(read_file(home() / "bootdisk" / "obdrsign"), "obdrsign");
  }
}

// The image never takes the place of a file the build uses, nor of anything
// outside the home directory.
TEST_F(CreateTest, OutputNamesThatWouldOverwriteAreRefused) {
  const std::string template_list = read_file(home() / "ZVList.txt");
  const fs::path driver = root / "c" / "WINNT" / "system32" / "drivers" / "atapi.sys";
  struct {
    const char* name;
    fs::path file;  // the file that must not become the image
    bool edited;    // the run edits or writes it itself, so only that must hold
    const char* message;
  } const cases[] = {
      {"..\\WINNT\\system32\\drivers\\atapi.sys", driver, false, "leads out of C:\\DR\\"},
      {"x\\..\\KAVRY.ISO", home() / "KAVRY.ISO", false, "leads out of C:\\DR\\"},
      {"BOOTFLP.IMG", home() / "BOOTFLP.IMG", false, "would overwrite C:\\DR\\BOOTFLP.IMG"},
      {"list.txt", home() / "list.txt", true, "would overwrite C:\\DR\\list.txt"},
      {"ZVList.txt", home() / "ZVList.txt", false, "would overwrite C:\\DR\\ZVList.txt"},
      {"PELCOR.log", home() / "PELCOR.log", true, "would overwrite C:\\DR\\PELCOR.log"},
      {"pelcor.lck", home() / "PELCOR.LCK", true, "would overwrite C:\\DR\\PELCOR.LCK"},
      {"txtsetup.sif", home() / "txtsetup.sif", true, "would overwrite C:\\DR\\txtsetup.sif"},
      {"Drinfo.TXT", home() / "drinfo.txt", false, "would overwrite C:\\DR\\DRINFO.TXT"},
      {"BOOTDISK\\SETUPLDR.BIN", home() / "bootdisk" / "setupldr.bin", false,
       "would overwrite C:\\DR\\BOOTDISK\\SETUPLDR.BIN"},
      // The image is written beside its place first, as NOTES.new.
      {"NOTES", home() / "notes.new", false, "would overwrite C:\\DR\\NOTES.NEW"},
  };
  write_file(home() / "notes.new", "a source whose name is the temporary image's");
  write_file(home() / "KAVRY.ISO", "the last good image");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = "outputfile=" + std::string(c.name) + "\r\n" +
                             template_list.substr(template_list.find("mode=")) + "file=notes.new,\\DR\r\n";
    write_file(home() / "ZVList.txt", list);
    const std::string before = read_file(c.file);
    EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
    const std::string after = read_file(c.file);
    EXPECT_FALSE(after.size() > 32774 && after.compare(32769, 5, "CD001") == 0) << "the image took its place";
    if (!c.edited) {
      EXPECT_TRUE(after == before);
    }
    EXPECT_NE(log().find(std::string("CreateIsoImage: output file ") + c.name + " "), std::string::npos) << log();
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_EQ(log().find("Successfully  created"), std::string::npos);
  }
  EXPECT_EQ(read_file(home() / "KAVRY.ISO"), "the last good image");
}

}  // namespace

// A mistyped setup source leaves the setup files out: the new image would
// not boot where the image in place would, and it lacks files that image
// holds under the same lines. It does not take the place; the run says why.
TEST_F(CreateTest, AMistypedSetupSourceKeepsTheImageThatWouldBoot) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());
  EXPECT_EQ(CreateIsoImage("D:\\I368"), 0);
  EXPECT_TRUE(read_file(image()) == good) << "the image that would boot was replaced";
  EXPECT_FALSE(fs::exists(home() / "KAVRY.ISO.new"));
  const std::string text = log();
  for (const char* line :
       {"CreateIsoImage: C:\\DR\\KAVRY.ISO.new: would not boot: \\I386\\NTOSKRNL.EXE, which the setup loader loads "
        "itself, is not in the image\r\n",
        "CreateIsoImage: 'C:\\DR\\KAVRY.ISO.new' would not boot where the image it replaces would; it does not take "
        "its place.\r\n",
        "of the build list, 'file=D:\\I368\\disk.sys,\\I386', leaves out \\I386\\DISK.SYS (source missing), which "
        "C:\\DR\\KAVRY.ISO holds\r\n",
        "CreateIsoImage: mend the setup source, or take the lines out of the template list C:\\DR\\ZVList.txt, and "
        "build again.\r\n",
        "CreateIsoImage: the image was not written; 'C:\\DR\\KAVRY.ISO' is as it was.\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The same new image with no image in place: better than none, it is
// written, and the log says it would not boot.
TEST_F(CreateTest, WithNoImageInPlaceOneThatWouldNotBootIsWritten) {
  EXPECT_EQ(CreateIsoImage("D:\\I368"), 1);
  ASSERT_TRUE(fs::exists(image()));
  const std::string written = read_file(image());
  int boot = 0;
  for (const check_finding& f : check_image_findings(memory_reader(written), written.size())) {
    EXPECT_EQ(f.kind, check_kind::boot) << f.line;
    boot += f.kind == check_kind::boot;
  }
  EXPECT_EQ(boot, 3);  // the kernel, the setup driver and the HAL
  EXPECT_NE(log().find("CreateIsoImage: 'C:\\DR\\KAVRY.ISO.new' would not boot; no image stands in its place, so "
                       "it is kept all the same.\r\n"),
            std::string::npos)
      << log();
  // The next such build finds an image that would not boot either: the new
  // one may keep what the old one had.
  EXPECT_EQ(CreateIsoImage("D:\\I368"), 1);
}

// A file the image in place holds under a line the new build left out keeps
// the new image out, though it would boot without it.
TEST_F(CreateTest, AFileTheImageInPlaceHoldsIsNotLostUnasked) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  const std::string good = read_file(image());
  fs::remove(root / "d" / "I386" / "disk.sys");
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 0);
  EXPECT_TRUE(read_file(image()) == good);
  EXPECT_EQ(log().find("would not boot"), std::string::npos) << log();
  EXPECT_NE(log().find("leaves out \\I386\\DISK.SYS (source missing), which C:\\DR\\KAVRY.ISO holds"), std::string::npos)
      << log();
  // Taken out of the template list, the line loses nothing unasked.
  std::string list = read_file(home() / "ZVList.txt");
  list.erase(list.find("file=disk.sys,\\I386\r\n"), std::string("file=disk.sys,\\I386\r\n").size());
  write_file(home() / "ZVList.txt", list);
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
}

// The CD build takes the tape signature away on purpose: a CD image in place
// that holds it does not keep the new one out.
TEST_F(CreateTest, TheTapeSignatureACdBuildLeavesOutIsNoLoss) {
  ASSERT_EQ(CreateIsoImage(demo::setup_source), 1);
  ASSERT_TRUE(iso_listing(image()).find("OBDRSIGN") != std::string::npos || !have_tool("isoinfo"));
  fs::copy_file(image(), image("CDBOOT.ISO"));
  write_file(home() / "CDBOOT.INI", "");
  EXPECT_EQ(CreateIsoImage(demo::setup_source), 1) << log();
  EXPECT_FALSE(read_file(image("CDBOOT.ISO")) == read_file(image()));
}
