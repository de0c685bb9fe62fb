// Setup floppy adaptation: the embedded boot program, ChangeNtFlpyBootSector on
// FAT12 floppy images made by mkfs.fat and mtools, and real boots under QEMU.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "floppy/floppy.h"
#include "pelcor.h"
#include "support/fixture.h"

namespace {

using namespace pelcor_test;

// The floppies here are 1.44 MB ones: 2880 sectors of 512 bytes make 1474560 bytes. The last
// sector, number 2879, starts at byte 1474048, so the bytes from 512 up to there are the sectors
// an adaptation must leave alone.
constexpr std::size_t sector_size = 512;
constexpr std::size_t floppy_bytes = 2880 * sector_size;
constexpr std::size_t last_sector_at = 2879 * sector_size;

// Read from the assembler's output rather than from the library, so the embedded copy is tested
// against an independent source.
std::string boot_program_file() { return read_file(BOOTPROG_BIN); }

// Counts sectors from 0. An image that ends inside sector n gives a shorter string, and one that
// ends before it makes substr throw, so tests check the image size first where it could have
// changed.
std::string sector(const std::string& image, std::size_t n) {
  return image.substr(n * sector_size, sector_size);
}

// ---- The boot program -------------------------------------------------------

TEST(BootProgram, HasTheFloppyParameterBlockAndTheBootSignature) {
  const std::string program = boot_program_file();
  // Fatal, because the substr calls and program[1] below need a program of full length.
  ASSERT_EQ(program.size(), sector_size);

  struct field {
    std::size_t offset;
    std::string bytes;
    const char* what;
  };
  using namespace std::string_literals;
  // The s suffix keeps zero bytes: "\x00\x02"s has two characters, where a plain C string would
  // end before the first. Numbers are stored low byte first, so 40 0B is 0x0B40, or 2880.
  const std::vector<field> fields = {
      {0, "\xEB\x3C\x90"s, "jump to the code"},
      {3, "MSDOS5.0"s, "OEM name"},
      {11, "\x00\x02"s, "bytes per sector 512"},
      {13, "\x01"s, "sectors per cluster 1"},
      {14, "\x01\x00"s, "reserved sectors 1"},
      {16, "\x02"s, "number of FATs 2"},
      {17, "\xE0\x00"s, "root directory entries 224"},
      {19, "\x40\x0B"s, "total sectors 2880"},
      {21, "\xF0"s, "media descriptor"},
      {22, "\x09\x00"s, "sectors per FAT 9"},
      {24, "\x12\x00"s, "sectors per track 18"},
      {26, "\x02\x00"s, "heads 2"},
      {28, "\x00\x00\x00\x00"s, "hidden sectors"},
      {32, "\x00\x00\x00\x00"s, "large total sectors"},
      {36, "\x00"s, "drive number"},
      {37, "\x00"s, "reserved"},
      {38, "\x29"s, "extended boot signature"},
      {39, "\x60\x0E\x60\xAE"s, "volume serial number"},
      {43, "NO NAME    "s, "volume label"},
      {54, "FAT12   "s, "file system type"},
      {510, "\x55\xAA"s, "boot signature"},
  };
  std::size_t covered = 0;
  for (const field& f : fields) {
    EXPECT_EQ(program.substr(f.offset, f.bytes.size()), f.bytes) << f.what << " at " << f.offset;
    // The signature at 510 lies outside the parameter block and is not counted. The sum proves
    // that there are no holes only as long as the entries do not overlap, so a new entry must not
    // repeat bytes of another.
    if (f.offset < 62) covered += f.bytes.size();
  }
  EXPECT_EQ(covered, 62u) << "the table must cover the whole parameter block";
  // The short jump lands on the first byte after the parameter block.
  EXPECT_EQ(2 + static_cast<unsigned char>(program[1]), 62);
}

TEST(BootProgram, LibraryEmbedsTheAssembledProgramWithoutTheMarker) {
  const std::string program = boot_program_file();
  // The whole program is compared as a string built from both ends of the range, so its zero bytes
  // count too.
  const auto embedded = floppy_boot_program();
  EXPECT_EQ(std::string(embedded.begin(), embedded.end()), program);
  // Otherwise an adapted floppy would look untouched and be adapted again.
  EXPECT_EQ(program.find("NTLDR"), std::string::npos);
  EXPECT_FALSE(holds_ntldr_marker(embedded));
}

TEST(MarkerSearch, FindsTheFiveBytesAnywhereExactly) {
  // One buffer to search: `size` zero bytes with `text` laid over them at `at`.
  struct search_case {
    const char* what;
    std::size_t size;
    std::size_t at;  // where "NTLDR" (or `text`) is put; npos: nowhere
    const char* text;
    bool found;
  };
  constexpr std::size_t nowhere = std::string::npos;
  const std::vector<search_case> cases = {
      {"at the start", 512, 0, "NTLDR", true},
      {"in the middle", 512, 300, "NTLDR", true},
      {"in the last five bytes", 512, 507, "NTLDR", true},
      {"cut off by the end", 512, 508, "NTLDR", false},
      {"other case", 512, 100, "ntldr", false},
      {"one byte differs", 512, 100, "NTLDX", false},
      {"absent", 512, nowhere, "", false},
      {"exactly five bytes", 5, 0, "NTLDR", true},
      {"fewer than five bytes", 4, 0, "NTLD", false},
      {"nothing read", 0, nowhere, "", false},
  };
  for (const search_case& c : cases) {
    std::string bytes(c.size, '\0');
    // At 508 only four bytes are left to replace, so the five-letter text makes the string 513
    // bytes long. The resize that follows cuts it back to 512 and leaves "NTLD" at the end, which
    // must not count as a find.
    if (c.at != nowhere) bytes.replace(c.at, std::string(c.text).size(), c.text);
    bytes.resize(c.size);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(holds_ntldr_marker(std::span<const unsigned char>(data, bytes.size())), c.found)
        << c.what;
  }
}

// ---- Floppy images ----------------------------------------------------------

// A machine with home C:\DR, the floppy's folder as drive A and its image as
// volume A, and the tools that make and judge FAT12 floppies.
class FloppyTest : public MachineTest {
 protected:
  // Filled in by use_floppy_machine, so a test that edits floppy.img must do so before that call;
  // otherwise its comparisons start from the wrong bytes.
  std::string image;  // the floppy image before the call

  void SetUp() override {
    MachineTest::SetUp();
    // GTEST_SKIP returns from this SetUp only. A derived fixture has to ask IsSkipped() before it
    // goes on.
    for (const char* tool : {"nasm", "mkfs.fat", "mcopy", "mtype"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Runs in the machine's root folder, so commands can use the same relative names as put and get.
  run_result shell(const std::string& command) {
    return run("cd " + quote(root.string()) + " && " + command);
  }

  // Assembles the stand-in setup boot sector.
  std::string setup_sector() {
    const std::string source = std::string(PELCOR_SOURCE_DIR) + "/tests/floppy/setup_sector.asm";
    const run_result r = shell("nasm -f bin -o setup_sector.bin " + quote(source));
    // Only recorded, since a fatal assertion needs a function returning void. The size check in
    // make_setup_floppy stops a bad result from being put into the image.
    EXPECT_EQ(r.status, 0) << r.output;
    return get("setup_sector.bin");
  }

  // A 1.44 MB FAT12 floppy carrying HELLO.TXT (and `filler` bytes in FILLER.BIN
  // when given), whose boot code is the stand-in setup boot sector.
  void make_setup_floppy(std::size_t filler = 0, const char* size_kib = "1440", const char* mkfs_options = "") {
    // The size is in KiB: 1440 gives 2880 sectors, 720 gives 1440.
    run_result r = shell(std::string("mkfs.fat ") + mkfs_options + " -C floppy.img " + size_kib);
    ASSERT_EQ(r.status, 0) << r.output;
    put("hello.txt", "Hello from the setup floppy\r\n");
    r = shell("mcopy -i floppy.img hello.txt ::HELLO.TXT");
    ASSERT_EQ(r.status, 0) << r.output;
    if (filler > 0) {
      put("filler.bin", std::string(filler, 'F'));
      r = shell("mcopy -i floppy.img filler.bin ::FILLER.BIN");
      ASSERT_EQ(r.status, 0) << r.output;
    }
    // Keep mkfs.fat's parameter block; take the stand-in's jump and code.
    const std::string stand_in = setup_sector();
    ASSERT_EQ(stand_in.size(), sector_size);
    std::string bytes = get("floppy.img");
    bytes.replace(0, 3, stand_in.substr(0, 3));
    bytes.replace(62, 450, stand_in.substr(62, 450));
    put("floppy.img", bytes);
  }

  // Drive A (folder "a", with disk101 unless told otherwise) and volume A.
  void use_floppy_machine(bool tag_file = true, bool volume = true) {
    std::filesystem::create_directories(root / "a");
    if (tag_file) put("a/disk101", "disk101\r\n");
    // Kept before the machine is used, as the reference for what the call may and may not change.
    image = get("floppy.img");
    // Without the [volumes] part the drive's folder is still there but the volume cannot be
    // opened, which the "no volume" case relies on.
    use_home_machine(std::string("A = \"a\"\n") +
                     (volume ? "[volumes]\nA = \"floppy.img\"\n" : ""));
  }

  bool exists(const std::string& relative) const {
    return std::filesystem::exists(root / relative);
  }
};

TEST_F(FloppyTest, AdaptsASetupFloppyAndKeepsItsBootSectorTwice) {
  make_setup_floppy();
  use_floppy_machine();
  const std::string former = sector(image, 0);
  ASSERT_NE(former.find("NTLDR"), std::string::npos);

  EXPECT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();

  const std::string after = get("floppy.img");
  ASSERT_EQ(after.size(), floppy_bytes);
  EXPECT_EQ(sector(after, 0), boot_program_file());
  EXPECT_EQ(sector(after, 2879), former);
  EXPECT_EQ(get("a/sector0.bin"), former);
  // Every other sector is as it was, and mtools still reads the file.
  EXPECT_EQ(after.substr(sector_size, last_sector_at - sector_size),
            image.substr(sector_size, last_sector_at - sector_size));
  // The boot program brought its own parameter block into sector 0. That mtools still finds the
  // file shows that this block fits the file system on the floppy.
  const run_result r = shell("mtype -i floppy.img ::HELLO.TXT");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Hello from the setup floppy\r\n");
}

// After the first call sector 0 holds the boot program, which has no marker, so the second call
// stops at the marker check. If it went on, it would save the boot program over both copies of the
// setup sector.
TEST_F(FloppyTest, SecondCallAnswersTwoAndChangesNothing) {
  make_setup_floppy();
  use_floppy_machine();
  ASSERT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();
  const std::string adapted = get("floppy.img");
  const std::string copy = get("a/sector0.bin");

  EXPECT_EQ(ChangeNtFlpyBootSector('A'), 2);
  EXPECT_EQ(get("floppy.img"), adapted);
  EXPECT_EQ(get("a/sector0.bin"), copy);
  EXPECT_NE(log().find("ChangeNtFlpyBootSector : CheckIfFloppyAlreadyModified() failed with "
                       "error : [2]"),
            std::string::npos)
      << log();
}

TEST_F(FloppyTest, DriveLetterComesFromTheLowByte) {
  make_setup_floppy();
  use_floppy_machine();
  // The argument is 0x7761: the high byte 0x77 must be ignored, and the lower-case letter in the
  // low byte must work like 'A'.
  EXPECT_EQ(ChangeNtFlpyBootSector(0x7700 | 'a'), 0) << log();
  EXPECT_EQ(sector(get("floppy.img"), 0), boot_program_file());
}

TEST_F(FloppyTest, LongerCopyKeepsItsBytesBeyondTheSector) {
  make_setup_floppy();
  std::string old_copy(700, 'x');
  // Replaces the x's with a pattern in which neighbouring bytes differ, so a tail that was shifted
  // or filled anew would show.
  for (std::size_t i = 0; i < old_copy.size(); ++i) old_copy[i] = static_cast<char>(i * 7);
  put("a/sector0.bin", old_copy);
  use_floppy_machine();

  ASSERT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();
  const std::string copy = get("a/sector0.bin");
  ASSERT_EQ(copy.size(), old_copy.size());
  EXPECT_EQ(copy.substr(0, sector_size), sector(image, 0));
  // The copy is overwritten in place and not truncated: the first 512 bytes are new, the remaining
  // 188 of the 700 are the old ones.
  EXPECT_EQ(copy.substr(sector_size), old_copy.substr(sector_size));
}

TEST_F(FloppyTest, MarkerInTheLastFiveBytesCounts) {
  make_setup_floppy();
  std::string bytes = get("floppy.img");
  // 445 filler bytes and the five of the marker make up the 450, which puts the marker at 507 to
  // 511. It overwrites the 55 AA at 510, so the call must accept a sector without that signature.
  bytes.replace(62, 450, std::string(445, '\x90') + "NTLDR");
  put("floppy.img", bytes);
  use_floppy_machine();

  EXPECT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();
  EXPECT_EQ(sector(get("floppy.img"), 2879), sector(image, 0));
}

// Floppies that must be left exactly as they are.
TEST_F(FloppyTest, RefusedFloppiesAreNotWritten) {
  // One floppy to refuse: how it is made, what the machine offers, and the answer and log text
  // expected.
  struct refusal {
    const char* what;
    std::function<void()> prepare;  // makes floppy.img
    bool tag_file;
    bool volume;
    int result;
    // Searched for as one piece, so where it holds two lines they must follow each other directly
    // in the log.
    std::string log_line;
  };
  // The table's lambdas hold this by reference and run only in the loop below, so it must outlive
  // them.
  auto edit_image = [this](const std::function<void(std::string&)>& edit) {
    std::string bytes = get("floppy.img");
    edit(bytes);
    put("floppy.img", bytes);
  };
  const std::vector<refusal> cases = {
      {"no disk101", [this] { make_setup_floppy(); }, false, true, 2,
       "IsNTSetupDisk1() : Could not open file [A:\\disk101]. Error : [2]\n"
       "ChangeNtFlpyBootSector : IsNTSetupDisk1() failed with error : [2]\n"},
      {"no volume", [this] { make_setup_floppy(); }, true, false, 2,
       "CheckIfFloppyAlreadyModified() : Could not open disk[\\\\.\\A:]. Error : [2]\n"
       "ChangeNtFlpyBootSector : CheckIfFloppyAlreadyModified() failed with error : [2]\n"},
      {"boot sector without the marker",
       [&] {
         make_setup_floppy();
         // The replacement has the same length, so nothing else in the image moves.
         edit_image([](std::string& b) { b.replace(b.find("NTLDR"), 5, "NTLDX"); });
       },
       true, true, 2,
       "ChangeNtFlpyBootSector : CheckIfFloppyAlreadyModified() failed with error : [2]\n"},
      {"720 KB floppy", [this] { make_setup_floppy(0, "720"); }, true, true, 50,
       "FixFloppyBoot() : Volume [\\\\.\\A:] is not a 1.44 MB floppy (2880 sectors of 512 "
       "bytes). Error : [50]\n"
       "ChangeNtFlpyBootSector : FixFloppyBoot() failed with error : [50]\n"},
      {"one sector more",
       [&] {
         make_setup_floppy();
         // Makes 2881 sectors while the parameter block still says 2880, so only the size of the
         // volume can give it away.
         edit_image([](std::string& b) { b.append(sector_size, '\0'); });
       },
       true, true, 50,
       "FixFloppyBoot() : Volume [\\\\.\\A:] is not a 1.44 MB floppy (2880 sectors of 512 "
       "bytes). Error : [50]\n"},
      {"parameter block of another size",
       [&] {
         make_setup_floppy();
         // Stores 0x05A0, low byte first. The image itself keeps its 2880 sectors, so it passes
         // the size check and fails on what its boot sector says.
         edit_image([](std::string& b) { b[19] = '\xA0'; b[20] = '\x05'; });  // 1440
       },
       true, true, 50,
       "FixFloppyBoot() : Boot sector of [\\\\.\\A:] does not describe a 1.44 MB floppy (2880 "
       "sectors of 512 bytes). Error : [50]\n"},
      // The boot program's parameter block would describe the wrong FAT and root.
      {"two sectors per cluster", [this] { make_setup_floppy(0, "1440", "-s 2"); }, true, true, 50,
       "FixFloppyBoot() : Boot sector of [\\\\.\\A:] describes another layout than the boot program's "
       "(sectors per cluster). Error : [50]\n"
       "ChangeNtFlpyBootSector : FixFloppyBoot() failed with error : [50]\n"},
      {"another media byte",
       [&] {
         make_setup_floppy();
         edit_image([](std::string& b) { b[21] = '\xF9'; });
       },
       true, true, 50,
       "FixFloppyBoot() : Boot sector of [\\\\.\\A:] describes another layout than the boot program's "
       "(media descriptor). Error : [50]\n"},
      {"last sector holds a file's data",
       // HELLO.TXT takes one cluster; the filler takes all the others.
       [this] { make_setup_floppy(2846 * sector_size); }, true, true, 112,
       "FixFloppyBoot() : Last sector of [\\\\.\\A:] belongs to a file (cluster 2848 is in use). "
       "Error : [112]\n"
       "ChangeNtFlpyBootSector : FixFloppyBoot() failed with error : [112]\n"},
      {"sector 0 cut short",
       [&] {
         make_setup_floppy();
         // The expected failure is FixFloppyBoot's read of 512 bytes, so the marker check must
         // already have passed on the 300 that are left.
         edit_image([](std::string& b) { b.resize(300); });
       },
       true, true, 30,
       "FixFloppyBoot() : Error ReadFile([\\\\.\\A:], 512 ). Error : [30]\n"
       "ChangeNtFlpyBootSector : FixFloppyBoot() failed with error : [30]\n"},
  };

  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root. A disk101 or sector0.bin left by the case before would
    // change the outcome.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    c.prepare();
    use_floppy_machine(c.tag_file, c.volume);

    EXPECT_EQ(ChangeNtFlpyBootSector('A'), c.result);
    EXPECT_EQ(get("floppy.img"), image);
    // The copy is part of the adaptation, so it must not appear when a later check, such as the
    // one on the last sector, refuses the floppy.
    EXPECT_FALSE(exists("a/sector0.bin"));
    EXPECT_NE(log().find(c.log_line), std::string::npos) << log();
  }
}

// One boot sector, two FATs of 9 sectors and 14 sectors of root directory take sectors 0 to 32.
// The other 2847 are clusters 2 to 2848, so sector 2879 is cluster 2848. HELLO.TXT and a filler of
// 2845 clusters leave just that one free; the refused case with 2846 fills it.
TEST_F(FloppyTest, FullFloppyWithAFreeLastSectorIsAdapted) {
  // All clusters but the last in use: the adaptation may still take it.
  make_setup_floppy(2845 * sector_size);
  use_floppy_machine();
  EXPECT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();
  // The status of the pipeline is that of wc, so the byte count is what shows that the whole file
  // can still be read.
  const run_result r = shell("mtype -i floppy.img ::FILLER.BIN | wc -c");
  EXPECT_EQ(r.output, std::to_string(2845 * sector_size) + "\n");
}

// ---- Booting the adapted floppy ---------------------------------------------

class FloppyBootTest : public FloppyTest {
 protected:
  void SetUp() override {
    FloppyTest::SetUp();
    // A skip in the base SetUp comes back here as a normal return, so without this line the
    // fixture would carry on.
    if (IsSkipped()) return;
    if (!have_tool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  }

  // An adapted floppy and a 1 MiB hard disk whose first sector carries a
  // pattern (and the boot signature when asked).
  void prepare(bool signed_record) {
    make_setup_floppy();
    use_floppy_machine();
    ASSERT_EQ(ChangeNtFlpyBootSector('A'), 0) << log();
    std::string disk(1 << 20, '\0');
    // The pattern repeats every 251 bytes and so differs from sector to sector over the first
    // four, which makes stray writes near the record visible.
    for (std::size_t i = 0; i < 2048; ++i) disk[i] = static_cast<char>((i * 37 + 11) % 251);
    if (signed_record) {
      // Set after the pattern, which covers these two bytes as well.
      disk[510] = '\x55';
      disk[511] = '\xAA';
    } else {
      disk[510] = '\x12';
      disk[511] = '\x34';
    }
    put("disk.img", disk);
  }

  // What a boot printed: the BIOS text SeaBIOS echoes on COM1 (the boot
  // program's messages among it) and the stand-in setup sector's report on
  // COM2.
  struct boot_output {
    std::string bios;
    std::string setup;
  };

  // Boots from the floppy with the disk as first hard disk until `expected`
  // appears on either port (at most about 60 seconds).
  boot_output boot(const std::string& expected) {
    // The two bytes are 0x03F8, low byte first: the I/O port of COM1, where SeaBIOS is to echo its
    // text.
    put("sercon-port", std::string("\xF8\x03", 2));
    // Old output is removed first, or the search could match an earlier boot. The loop looks 600
    // times, 0.1 seconds apart, and ends early when the text appears or QEMU is gone. QEMU is then
    // killed and waited for, so it has stopped writing before the files are read.
    const std::string script =
        "rm -f serial.txt setup.txt; "
        "qemu-system-i386 -display none -vga none -nic none -no-reboot "
        "-fw_cfg name=etc/sercon-port,file=sercon-port "
        "-drive file=floppy.img,if=floppy,format=raw "
        "-drive file=disk.img,format=raw,if=ide -boot a "
        "-serial file:serial.txt -serial file:setup.txt >qemu.txt 2>&1 & pid=$!; "
        "i=0; while [ $i -lt 600 ]; do "
        "cat serial.txt setup.txt 2>/dev/null | grep -qF " + quote(expected) + " && break; "
        "kill -0 $pid 2>/dev/null || break; sleep 0.1; i=$((i+1)); done; "
        "kill $pid 2>/dev/null; wait $pid 2>/dev/null; true";
    // The result is not looked at: a boot that timed out shows as text missing from the two
    // outputs.
    shell(script);
    return {get("serial.txt"), get("setup.txt")};
  }
};

// Pins the state the boot program hands over as well as the fact that the sector ran. Segment 07C0
// is linear address 7C00, where a BIOS loads a boot sector.
constexpr const char* setup_ran = "setup boot sector ran: DL=00 DS=07C0 SP=7C00";

TEST_F(FloppyBootTest, StampsARecordWithoutSignatureThenRunsTheSetupSector) {
  prepare(false);
  // Taken after prepare and before the boot, so any difference later comes from the boot itself.
  const std::string before = get("disk.img");

  const boot_output out = boot(setup_ran);
  EXPECT_NE(out.setup.find(setup_ran), std::string::npos) << out.bios << out.setup;

  const std::string after = get("disk.img");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(510, 2), "\x55\xAA");
  EXPECT_EQ(after.substr(440, 4), "ZVZV");
  std::string expected = before;
  expected.replace(440, 4, "ZVZV");
  expected.replace(510, 2, "\x55\xAA");
  // Compares the whole disk, so the six stamped bytes are the only ones allowed to differ.
  // EXPECT_TRUE keeps a failure from printing two 1 MiB strings.
  EXPECT_TRUE(after == expected) << "bytes other than 440..443 and 510..511 changed";
}

TEST_F(FloppyBootTest, LeavesASignedRecordAlone) {
  prepare(true);
  const std::string before = get("disk.img");

  const boot_output out = boot(setup_ran);
  EXPECT_NE(out.setup.find(setup_ran), std::string::npos) << out.bios << out.setup;
  // Bytes 440 to 443 count here too: with the signature present the record gets no stamp, yet the
  // setup sector must still run.
  EXPECT_TRUE(get("disk.img") == before) << "the disk was written";
}

TEST_F(FloppyBootTest, UnreadableSavedSectorStopsWithAMessage) {
  // The floppy is adapted at full size and cut afterwards, because the adaptation refuses a 720 KB
  // image. The saved sector is number (79 * 2 + 1) * 18 + 17 = 2879, beyond the 1440 sectors that
  // remain.
  prepare(true);
  // Cut to a 720 KB medium: its tracks have 9 sectors, so the BIOS cannot
  // read cylinder 79, head 1, sector 18.
  put("floppy.img", get("floppy.img").substr(0, 1440 * sector_size));

  // SeaBIOS passes the text on to COM1 a little behind the screen, so the
  // last characters before the halt may not arrive.
  const std::string message = "Cannot read the setup boot sector";
  const boot_output out = boot(message);
  EXPECT_NE(out.bios.find(message), std::string::npos) << out.bios;
  // Looks for the start of the report without its registers, so a setup sector started in any
  // state fails the test.
  EXPECT_EQ(out.setup.find("setup boot sector ran"), std::string::npos) << out.setup;
}

}  // namespace
