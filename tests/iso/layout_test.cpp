// The worked layout, byte for byte, and the edges of the sector layout.
#include <cstring>
#include <map>
#include <sstream>

#include "frame/frame.h"
#include "iso/model.h"
#include "iso_fixture.h"
#include "platform/win32.h"

namespace iso_test {
namespace {

// The stream skips runs of blanks, so the double spaces in the expectations only group fields, and
// pieces such as the date can be spliced in between single blanks. A token that does not start
// with a hex digit makes std::stoul throw, and a value over FF is cut to its low byte.
std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  for (std::string byte; in >> byte;) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The left side is taken by value and returned, so a chain such as hex(...) + repeat(...) +
// hex(...) grows a copy and leaves its operands alone.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Parentheses choose the count-and-value constructor; braces would ask for a list holding two
// bytes.
std::vector<std::uint8_t> repeat(std::uint8_t value, std::size_t count) { return std::vector<std::uint8_t>(count, value); }

// The range is half open: from is tested and to is not, and an empty range passes. The end must
// not lie beyond the data, which is why the byte test asserts the image size before it looks at
// offsets.
bool all_zero(const std::string& data, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (data[i] != '\0') return false;
  }
  return true;
}

// The recording date of SOURCE_DATE_EPOCH 946684800 in UTC.
const std::string date = "64 01 01 00 00 00 00";

// The sizes give one file that fills its last sector and two that do not: NTLDR needs 105 sectors
// (214416 / 2048 = 104.7) and ACPI.SYS 49 (100000 / 2048 = 48.8), while the floppy image takes
// exactly 720.
class WorkedLayout : public IsoTest {
 protected:
  std::string boot = boot_floppy(1);
  std::string ntldr = pattern(214416, 2);
  std::string acpi = pattern(100000, 3);

  void SetUp() override {
    IsoTest::SetUp();
    put("c/DR/BOOT.IMG", boot);
    put("c/DR/NTLDR", ntldr);
    put("c/DR/ACPI.SYS", acpi);
  }
};

// Works on the model alone, with no image written: sizes are known once the list is read, sectors
// only after lay_out().
TEST_F(WorkedLayout, SectorsAreGivenOutAsLaidDown) {
  ASSERT_EQ(read_list(worked_list), cfg_outcome::read);
  // A path table record is 8 bytes plus the name, padded to an even length: 10 for the root with
  // its one-byte name and 12 for I386.
  EXPECT_EQ(bs.path_table_size, 22);
  // A directory record is 33 bytes plus the name, rounded up to even. The root holds 34 + 34 for
  // "." and "..", then 42 for BOOT.IMG, 38 for I386 and 38 for NTLDR; I386 holds 34 + 34 + 42.
  EXPECT_EQ(dir_table[0]->size, 186);
  EXPECT_EQ(dir_table[1]->size, 110);
  ASSERT_TRUE(boot_image_entered());
  ASSERT_TRUE(lay_out());

  // Sectors 15 to 18 hold the boot catalog and three descriptors, so the tables start at 19. One
  // sector for each table and each directory brings the file data to 23.
  EXPECT_EQ(bs.l_path_table_sector, 19);
  EXPECT_EQ(bs.m_path_table_sector, 20);
  EXPECT_EQ(dir_table[0]->extent, 21);
  EXPECT_EQ(dir_table[1]->extent, 22);
  EXPECT_EQ(bs.next_free_sector, 897);
  // A subdirectory takes a slot in file_table as well as in dir_table, so three files and I386
  // make four entries.
  ASSERT_EQ(bs.file_count, 4);
  // Creation order: BOOT.IMG, NTLDR, I386, ACPI.SYS.
  EXPECT_STREQ(file_table[0]->name, "BOOT.IMG");
  // Each file starts where the one before ends: 23 + 720 = 743, 743 + 105 = 848, and 848 + 49 =
  // 897, the first free sector and so the length of the image in sectors.
  EXPECT_EQ(file_table[0]->extent, 23);
  EXPECT_EQ(file_table[1]->extent, 743);
  EXPECT_STREQ(file_table[2]->name, "I386");
  // The entry of a subdirectory carries the extent of its directory and a size in whole sectors,
  // 2048 and not the 110 bytes in use. Its record in the parent shows these same two values.
  EXPECT_EQ(file_table[2]->extent, 22);
  EXPECT_EQ(file_table[2]->status.st_size, 2048);
  EXPECT_EQ(file_table[3]->extent, 848);
}

// The expected bytes are written out by hand and not computed from the model, so a mistake shared
// by layout and writers still shows. The zero checks between structures catch stray bytes outside
// the fields.
TEST_F(WorkedLayout, ImageHoldsTheBytesOfEveryStructure) {
  ASSERT_TRUE(build(worked_list));
  const std::string img = image();
  ASSERT_EQ(img.size(), 897u * 2048);
  EXPECT_TRUE(all_zero(img, 0, 15 * 2048)) << "system area";

  // Boot catalog, sector 15.
  const std::size_t catalog = 15 * 2048;
  // The checksum 03 B4 makes the sixteen little-endian words add up to zero modulo 65536: 0001 +
  // 4424 + 2D52 + 3031 + B403 + AA55 = 20000 hex. Any change to the identification string changes
  // it too.
  EXPECT_EQ(bytes_at(img, catalog, 32),
            hex("01 00 00 00 24 44 52 2D 31 30") + repeat(0, 18) + hex("03 B4 55 AA"));
  // 88 marks the entry bootable and 02 is the 1.44 MB floppy type. The count of 4 is in 512-byte
  // sectors, whereas 17 hex is sector 23 of the image, where BOOT.IMG starts.
  EXPECT_EQ(bytes_at(img, catalog + 32, 32), hex("88 02 00 00 00 00 04 00 17 00 00 00") + repeat(0, 20));
  EXPECT_TRUE(all_zero(img, catalog + 64, catalog + 2048));

  // Primary volume descriptor, sector 16.
  const std::size_t pvd = 16 * 2048;
  EXPECT_EQ(bytes_at(img, pvd, 8), hex("01") + text_bytes("CD001") + hex("01 00"));
  EXPECT_EQ(bytes_at(img, pvd + 8, 32), repeat(0, 32));
  EXPECT_EQ(bytes_at(img, pvd + 40, 32), text_bytes("$DR-10") + repeat(0, 26));
  // Numbers here are stored twice, low byte first and then high byte first: 897 is 0381 hex,
  // giving 81 03 00 00 and 00 00 03 81.
  EXPECT_EQ(bytes_at(img, pvd + 80, 8), hex("81 03 00 00 00 00 03 81"));
  EXPECT_EQ(bytes_at(img, pvd + 120, 12), hex("01 00 00 01  01 00 00 01  00 08 08 00"));
  EXPECT_EQ(bytes_at(img, pvd + 132, 8), hex("16 00 00 00 00 00 00 16"));
  // The path table locations are the exception, each stored in one byte order only: 19 for the
  // little-endian table and 20 for the big-endian one. The zeros after each say that there is no
  // optional second copy.
  EXPECT_EQ(bytes_at(img, pvd + 140, 16), hex("13 00 00 00  00 00 00 00  00 00 00 14  00 00 00 00"));
  // The root record is embedded here, and must agree with the "." record at the start of the root
  // extent.
  EXPECT_EQ(bytes_at(img, pvd + 156, 34),
            hex("22 00 15 00 00 00 00 00 00 15 00 08 00 00 00 00 08 00 " + date + " 02 00 00 01 00 00 01 01 00"));
  EXPECT_EQ(bytes_at(img, pvd + 190, 128), text_bytes("$DR-10") + repeat(0, 122));
  EXPECT_EQ(bytes_at(img, pvd + 318, 384), repeat(' ', 384));
  EXPECT_EQ(bytes_at(img, pvd + 702, 111), repeat(' ', 111));
  EXPECT_EQ(bytes_at(img, pvd + 813, 68), repeat(0, 68));
  EXPECT_EQ(bytes_at(img, pvd + 881, 1), hex("01"));
  EXPECT_TRUE(all_zero(img, pvd + 882, pvd + 2048));

  // Boot record, sector 17, and terminator, sector 18.
  const std::size_t boot_record = 17 * 2048;
  // The identifier is 23 characters, filled with 9 zeros to 32. After 32 more zeros the catalog's
  // sector, 15, stands at byte 71, low byte first only.
  EXPECT_EQ(bytes_at(img, boot_record, 75), hex("00") + text_bytes("CD001") + hex("01") +
                                                 text_bytes("EL TORITO SPECIFICATION") + repeat(0, 9) +
                                                 repeat(0, 32) + hex("0F 00 00 00"));
  EXPECT_TRUE(all_zero(img, boot_record + 75, boot_record + 2048));
  const std::size_t terminator = 18 * 2048;
  EXPECT_EQ(bytes_at(img, terminator, 7), hex("FF") + text_bytes("CD001") + hex("01"));
  EXPECT_TRUE(all_zero(img, terminator + 7, terminator + 2048));

  // Path tables, sectors 19 and 20.
  EXPECT_EQ(bytes_at(img, 19 * 2048, 22), hex("01 00 15 00 00 00 01 00 00 00  04 00 16 00 00 00 01 00 49 33 38 36"));
  EXPECT_TRUE(all_zero(img, 19 * 2048 + 22, 20 * 2048));
  // Same records in the same order as the first table, with only the extent and parent number
  // turned round. The parent is a directory number counted from 1, so the root names itself.
  EXPECT_EQ(bytes_at(img, 20 * 2048, 22), hex("01 00 00 00 00 15 00 01 00 00  04 00 00 00 00 16 00 01 49 33 38 36"));
  EXPECT_TRUE(all_zero(img, 20 * 2048 + 22, 21 * 2048));

  // Root extent, sector 21: ".", "..", BOOT.IMG, I386, NTLDR.
  const std::size_t root = 21 * 2048;
  // The root is its own parent, so its first two records differ in nothing but the name byte, 00
  // for "." and 01 for "..".
  const std::string self_root = "15 00 00 00 00 00 00 15 00 08 00 00 00 00 08 00 " + date + " 02 00 00 01 00 00 01 01";
  EXPECT_EQ(bytes_at(img, root, 34), hex("22 00 " + self_root + " 00"));
  EXPECT_EQ(bytes_at(img, root + 34, 34), hex("22 00 " + self_root + " 01"));
  // 33 + 8 is odd, so a zero byte after the name brings the record to 42, 2A hex. The size
  // 00168000 hex is 1474560, the 720 sectors of the floppy image.
  EXPECT_EQ(bytes_at(img, root + 68, 42),
            hex("2A 00 17 00 00 00 00 00 00 17 00 80 16 00 00 16 80 00 " + date + " 00 00 00 01 00 00 01 08") +
                text_bytes("BOOT.IMG") + hex("00"));
  EXPECT_EQ(bytes_at(img, root + 110, 38),
            hex("26 00 16 00 00 00 00 00 00 16 00 08 00 00 00 00 08 00 " + date + " 02 00 00 01 00 00 01 04") +
                text_bytes("I386") + hex("00"));
  // NTLDR was created before I386 but stands after it, since records are in name order. 02E7 hex
  // is sector 743 and 00034590 hex is 214416, the exact byte size without padding; 33 + 5 is even
  // already.
  EXPECT_EQ(bytes_at(img, root + 148, 38),
            hex("26 00 E7 02 00 00 00 00 02 E7 90 45 03 00 00 03 45 90 " + date + " 00 00 00 01 00 00 01 05") +
                text_bytes("NTLDR"));
  EXPECT_TRUE(all_zero(img, root + 186, root + 2048));

  // I386 extent, sector 22.
  const std::size_t i386 = 22 * 2048;
  // Everything after the extent is alike in both records, as each directory takes one sector. Only
  // the extent tells them apart: 16 hex for I386 itself, 15 hex for the root above it.
  const std::string tail = " 00 08 00 00 00 00 08 00 " + date + " 02 00 00 01 00 00 01 01";
  EXPECT_EQ(bytes_at(img, i386, 34), hex("22 00 16 00 00 00 00 00 00 16" + tail + " 00"));
  EXPECT_EQ(bytes_at(img, i386 + 34, 34), hex("22 00 15 00 00 00 00 00 00 15" + tail + " 01"));
  EXPECT_EQ(bytes_at(img, i386 + 68, 42),
            hex("2A 00 50 03 00 00 00 00 03 50 A0 86 01 00 00 01 86 A0 " + date + " 00 00 00 01 00 00 01 08") +
                text_bytes("ACPI.SYS") + hex("00"));
  EXPECT_TRUE(all_zero(img, i386 + 110, i386 + 2048));

  // File data, each padded with zero bytes to its last sector.
  EXPECT_TRUE(img.compare(23 * 2048, boot.size(), boot) == 0);
  EXPECT_TRUE(img.compare(743 * 2048, ntldr.size(), ntldr) == 0);
  // 105 sectors hold 215040 bytes, leaving 624 of padding here; ACPI.SYS leaves 352. The floppy
  // image ends on a sector boundary and has none.
  EXPECT_TRUE(all_zero(img, 743 * 2048 + ntldr.size(), 848 * 2048));
  EXPECT_TRUE(img.compare(848 * 2048, acpi.size(), acpi) == 0);
  EXPECT_TRUE(all_zero(img, 848 * 2048 + acpi.size(), img.size()));

  // The log tells what was written, in the writers' words.
  const std::string text = log();
  // Each text is looked for anywhere in the log, line ending included, so their order is not
  // tested. In "[42][68]" and "[38][148]" the numbers match the record's length and its offset in
  // the root extent; 4096 is two directories of one sector each.
  for (const char* line : {"Writing boot catalog..\r\n", "Writing volume descriptors...", "Writing path tables...",
                           "Sorting directory , 3 kids.\r\n", "[, parent 1, 3 children, size_dr is 186 bytes, extent 21]\r\n",
                           "[I386, parent 1, 1 child, size_dr is 110 bytes, extent 22]\r\n", "I386, parent 0\n",
                           "dirsects:4096\n", "writing BOOT.IMG [42][68]\r\n", "writing NTLDR [38][148]\r\n",
                           "Leaving write_directories()\n", "Prepare to write file: I386 \n",
                           "writing file: ACPI.SYS, size read:100000 bytes, size written:100352 bytes\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(WorkedLayout, TwoBuildsAreIdenticalByteForByte) {
  ASSERT_TRUE(build(worked_list, "FIRST.ISO"));
  // Clearing the model takes the root with it, so it has to be entered again before the list is
  // read a second time; the second build must owe nothing to the first.
  clear_image_model();
  add_dir("\\", 1);
  ASSERT_TRUE(build(worked_list, "SECOND.ISO"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two images of 1.8 MB each.
  EXPECT_TRUE(image("FIRST.ISO") == image("SECOND.ISO"));
}

TEST_F(WorkedLayout, FourReadersAcceptTheImage) {
  ASSERT_TRUE(build(worked_list));
  judge("KAVRY.ISO", {{"/BOOT.IMG", boot}, {"/NTLDR", ntldr}, {"/I386/ACPI.SYS", acpi}});
  const auto r = pelcor_test::run("xorriso -indev " + pelcor_test::quote(image_path().string()) +
                                  " -report_el_torito plain");
  // The last two columns are the load size, 4, and the start block, 23. The path line further down
  // shows that xorriso found a file at that same block, tying the catalog to the directory tree.
  EXPECT_NE(r.output.find("El Torito boot img :   1  BIOS  y  fd1.4  0x0000  0x00      4          23\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("El Torito img path :   1  /BOOT.IMG\n"), std::string::npos) << r.output;
  const auto d = pelcor_test::run("isoinfo -d -i " + pelcor_test::quote(image_path().string()));
  // isoinfo prints the boot offset in hexadecimal and then in decimal, so "17 23" is one number
  // twice.
  for (const char* line : {"Volume size is: 897\n", "El Torito VD version 1 found, boot catalog is in sector 15\n",
                           "Boot media 2 (1.44MB Floppy)\n", "Nsect 4\n", "Bootoff 17 23\n"}) {
    EXPECT_NE(d.output.find(line), std::string::npos) << line << d.output;
  }
}

// ---- Edges of the layout -----------------------------------------------------

class LayoutEdges : public IsoTest {
 protected:
  std::string boot = pattern(4096, 9);
  // Ends with a line break, so tests append their file= lines directly. The output name has to
  // match the one they pass to build() and image().
  std::string head() const {
    return "outputfile=EDGE.ISO\nmode=create\nemulation_type=0\nsector_count=4\nboot_image=C:\\DR\\BOOT.IMG\n";
  }
  void SetUp() override {
    IsoTest::SetUp();
    put("c/DR/BOOT.IMG", boot);
  }
};

// A record may not be split between sectors: 68 + 43 x 46 = 2046 leaves two bytes, so the 44th
// record moves to 2048 and those two stay zero.
TEST_F(LayoutEdges, RecordsThatWouldCrossASectorBoundaryStartTheNext) {
  // 44 names of 12 characters: 46-byte records; 43 end at byte 2046.
  std::string lines = head();
  std::vector<expected_file> files{{"/BOOT.IMG", boot}};
  for (int i = 0; i < 44; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d.SYS", i);
    files.push_back({std::string("/DRIVERS/") + name, pattern(100 + i, 100 + i)});
    put(std::string("c/DR/") + name, files.back().bytes);
    lines += std::string("file=C:\\DR\\") + name + ",\\DRIVERS\n";
  }
  ASSERT_TRUE(build(lines, "EDGE.ISO"));
  // The used size counts the gap: 2048 + 46 = 2094, and not 68 + 44 x 46 = 2092.
  EXPECT_EQ(dir_table[1]->size, 2094);
  const std::string img = image("EDGE.ISO");
  const std::size_t drivers = std::size_t(dir_table[1]->extent) * 2048;
  EXPECT_EQ(bytes_at(img, drivers + 10, 4), hex("00 10 00 00")) << "two sectors in \".\"";
  EXPECT_EQ(bytes_at(img, drivers + 68 + 42 * 46, 1), hex("2E")) << "43rd record";
  EXPECT_EQ(bytes_at(img, drivers + 2046, 2), hex("00 00"));
  EXPECT_EQ(bytes_at(img, drivers + 2048, 1), hex("2E"));
  // The name follows the 33 fixed bytes of a record.
  EXPECT_EQ(img.substr(drivers + 2048 + 33, 12), "FILE0043.SYS");
  judge("EDGE.ISO", files);
}

TEST_F(LayoutEdges, PathTableOverOneSector) {
  // 150 directories of 8 characters: 10 + 150 x 16 = 2410 bytes, two sectors per table.
  std::string lines = head();
  put("c/DR/README.TXT", "in every directory\r\n");
  std::vector<expected_file> files{{"/BOOT.IMG", boot}};
  for (int i = 0; i < 150; ++i) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "DIR%05d", i);
    lines += std::string("file=C:\\DR\\README.TXT,\\") + dir + "\n";
    files.push_back({std::string("/") + dir + "/README.TXT", "in every directory\r\n"});
  }
  ASSERT_TRUE(build(lines, "EDGE.ISO"));
  EXPECT_EQ(bs.path_table_size, 2410);
  // Each table takes whole sectors, so the second starts at 19 + 2 = 21 and the root at 21 + 2 =
  // 23.
  EXPECT_EQ(bs.m_path_table_sector, 21);
  EXPECT_EQ(dir_table[0]->extent, 23);
  const std::string img = image("EDGE.ISO");
  // Records stand back to back: the 128th directory's record crosses into the second sector.
  const std::size_t l_table = 19 * 2048;
  // The root holds 151 records, 6410 bytes: sectors 23 to 26; DIR00000 is at 27.
  EXPECT_EQ(bytes_at(img, l_table + 10 + 127 * 16, 8), hex("08 00 9A 00 00 00 01 00"));
  // This record starts at 10 + 127 x 16 = 2042, so its own 8 fixed bytes straddle the boundary at
  // 2048. Directory extents follow one another: 27 + 127 = 154, 9A hex, and the last is 27 + 149 =
  // 176, B0 hex.
  EXPECT_EQ(img.substr(l_table + 10 + 127 * 16 + 8, 8), "DIR00127");
  EXPECT_EQ(bytes_at(img, 21 * 2048 + 10 + 149 * 16, 8), hex("08 00 00 00 00 B0 00 01"));
  EXPECT_TRUE(all_zero(img, l_table + 2410, 21 * 2048));
  judge("EDGE.ISO", files);
}

TEST_F(LayoutEdges, PathTableOfExactlyOneSector) {
  // 10 + 126 x 16 + 10 + 12 = 2048: one sector per table.
  std::string lines = head();
  put("c/DR/README.TXT", "x");
  for (int i = 0; i < 126; ++i) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "DIR%05d", i);
    lines += std::string("file=C:\\DR\\README.TXT,\\") + dir + "\n";
  }
  // The long names reach 2026 bytes; AB adds 10 and ABCD adds 12 to land on 2048 exactly.
  lines += "file=C:\\DR\\README.TXT,\\AB\nfile=C:\\DR\\README.TXT,\\ABCD\n";
  ASSERT_EQ(read_list(lines), cfg_outcome::read);
  ASSERT_TRUE(lay_out());
  EXPECT_EQ(bs.path_table_size, 2048);
  // A full sector must not round up to two: the second table would then start at 21.
  EXPECT_EQ(bs.m_path_table_sector, 20);
  EXPECT_EQ(dir_table[0]->extent, 21);
}

// An empty file takes no sector, so the next file gets the same extent. A file of 4096 bytes takes
// two sectors and one byte more takes three.
TEST_F(LayoutEdges, EmptyAndSectorSizedFiles) {
  const std::string four_k = pattern(4096, 41);
  const std::string four_k_one = pattern(4097, 42);
  put("c/DR/EMPTY1.TXT", "");
  put("c/DR/EMPTY2.TXT", "");
  put("c/DR/FOUR.BIN", four_k);
  put("c/DR/FOURONE.BIN", four_k_one);
  put("c/DR/LAST.BIN", "last");
  ASSERT_TRUE(build(head() +
                        "file=C:\\DR\\EMPTY1.TXT,\\\nfile=C:\\DR\\EMPTY2.TXT,\\\nfile=C:\\DR\\FOUR.BIN,\\\n"
                        "file=C:\\DR\\FOURONE.BIN,\\DATA\nfile=C:\\DR\\LAST.BIN,\\DATA\n",
                    "EDGE.ISO"));
  // Root 21, DATA 22, BOOT.IMG 23-24; the empty files share the extent of FOUR.BIN.
  EXPECT_EQ(file_table[1]->extent, 25);
  EXPECT_EQ(file_table[2]->extent, 25);
  EXPECT_EQ(file_table[3]->extent, 25);
  // Slot 4 is skipped because it belongs to the DATA directory, entered when its first file was.
  EXPECT_EQ(file_table[5]->extent, 27) << "FOURONE.BIN";
  EXPECT_EQ(file_table[6]->extent, 30) << "LAST.BIN after three sectors";
  EXPECT_EQ(bs.next_free_sector, 31);
  const std::string img = image("EDGE.ISO");
  ASSERT_EQ(img.size(), 31u * 2048);
  // Byte 4096, the last of FOURONE.BIN, stands alone at the start of its third sector, 27 + 2 =
  // 29; the rest of that sector is padding.
  EXPECT_EQ(img.substr(29 * 2048, 1), four_k_one.substr(4096));
  EXPECT_TRUE(all_zero(img, 29 * 2048 + 1, 30 * 2048));
  EXPECT_NE(log().find("writing file: FOUR.BIN, size read:4096 bytes, size written:4096 bytes\n"), std::string::npos);
  EXPECT_NE(log().find("writing file: FOURONE.BIN, size read:4097 bytes, size written:6144 bytes\n"), std::string::npos);
  EXPECT_NE(log().find("writing file: EMPTY1.TXT, size read:0 bytes, size written:0 bytes\n"), std::string::npos);
  judge("EDGE.ISO", {{"/BOOT.IMG", boot}, {"/EMPTY1.TXT", ""}, {"/EMPTY2.TXT", ""}, {"/FOUR.BIN", four_k},
                     {"/DATA/FOURONE.BIN", four_k_one}, {"/DATA/LAST.BIN", "last"}});
}

TEST_F(LayoutEdges, ImageOfEmptyFilesEndsAtTheLastDirectory) {
  // 100 empty files of 12-character names: SUB takes 4668 bytes, three sectors
  // (libarchive does not look at images of fewer than 24 sectors).
  put("c/DR/BOOT.IMG", "");
  std::string lines = head();
  std::vector<expected_file> files{{"/BOOT.IMG", ""}};
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "EMPTY%03d.TXT", i);
    put(std::string("c/DR/") + name, "");
    lines += std::string("file=C:\\DR\\") + name + ",\\SUB\n";
    files.push_back({std::string("/SUB/") + name, ""});
  }
  ASSERT_TRUE(build(lines, "EDGE.ISO"));
  // The root is at 21 and SUB at 22 to 24. With no file data to follow, the image ends there, and
  // its last directory still has to be padded to a full sector.
  EXPECT_EQ(bs.next_free_sector, 25);
  EXPECT_EQ(image("EDGE.ISO").size(), 25u * 2048);
  // The empty boot image has no sector to point at: no boot catalog.
  EXPECT_NE(log().find("write_boot_catalog: boot image C:\\DR\\BOOT.IMG is empty, no boot catalog written.\r\n"),
            std::string::npos);
  EXPECT_EQ(image("EDGE.ISO").substr(15 * 2048, 2048), std::string(2048, '\0'));
  judge("EDGE.ISO", files);
}

// Extents and path table records follow the order in which directories were entered, while the
// root's records are sorted, so ZETA comes first in one and last in the other.
TEST_F(LayoutEdges, SubdirectoriesStandInCreationOrderOnDiskAndNameOrderInTheirParent) {
  put("c/DR/A.TXT", "a");
  ASSERT_TRUE(build(head() + "file=C:\\DR\\A.TXT,\\ZETA\nfile=C:\\DR\\A.TXT,\\ALPHA\n", "EDGE.ISO"));
  EXPECT_STREQ(dir_table[1]->name, "ZETA");
  EXPECT_EQ(dir_table[1]->extent, 22);
  EXPECT_EQ(dir_table[2]->extent, 23);
  const std::string img = image("EDGE.ISO");
  // Byte 18 is past the root's 10-byte record and the 8 fixed bytes of the next one.
  EXPECT_EQ(img.substr(19 * 2048 + 18, 4), "ZETA");
  // Root records: ".", "..", ALPHA, BOOT.IMG, ZETA.
  EXPECT_EQ(img.substr(21 * 2048 + 68 + 33, 5), "ALPHA");
  judge("EDGE.ISO", {{"/BOOT.IMG", boot}, {"/ZETA/A.TXT", "a"}, {"/ALPHA/A.TXT", "a"}});
}

TEST_F(LayoutEdges, DirectoryGrowsWhenItsNameOrderedRecordsNeedMoreRoom) {
  // In creation order 45 records of 44 bytes fill the first sector exactly
  // (68 + 1980), 34 of 44 and 12 of 46 the second (2048): 4096 bytes. In name
  // order the twelve 46-byte records come first and the 44-byte ones no longer
  // fit: the last one starts a third sector.
  std::string lines = head();
  std::vector<expected_file> files{{"/BOOT.IMG", boot}};
  // The sizes run from 0 to 6 bytes, so empty files are mixed in and many share an extent with the
  // next file.
  auto add = [&](const std::string& name, unsigned seed) {
    files.push_back({"/MIXED/" + name, pattern(seed % 7, seed)});
    put("c/DR/" + name, files.back().bytes);
    lines += "file=C:\\DR\\" + name + ",\\MIXED\n";
  };
  char name[16];
  for (int i = 0; i < 79; ++i) {
    std::snprintf(name, sizeof name, "B%06d.SYS", i);  // 11 characters: 44 bytes
    add(name, 200 + i);
  }
  for (int i = 0; i < 12; ++i) {
    std::snprintf(name, sizeof name, "A%07d.SYS", i);  // 12 characters: 46 bytes
    add(name, 300 + i);
  }
  ASSERT_EQ(read_list(lines), cfg_outcome::read);
  // Has to be read before lay_out(), which replaces the accounted size with the one for name
  // order.
  ASSERT_EQ(dir_table[1]->size, 4096) << "as accounted in creation order";
  ASSERT_TRUE(lay_out());
  // In name order the first sector takes 68 + 12 x 46 + 32 x 44 = 2028 bytes and the second 46 x
  // 44 = 2024. That places 78 of the 79 B names; the last starts at 4096 and ends at 4140.
  EXPECT_EQ(dir_table[1]->size, 4140);
  EXPECT_NE(log().find("layout_directories: directory MIXED needs 4140 bytes in name order, 4096 accounted.\r\n"),
            std::string::npos);
  ASSERT_TRUE(write_image("EDGE.ISO"));
  const std::string img = image("EDGE.ISO");
  const std::size_t mixed = std::size_t(dir_table[1]->extent) * 2048;
  EXPECT_EQ(bytes_at(img, mixed + 10, 4), hex("00 18 00 00")) << "three sectors in \".\"";
  EXPECT_EQ(img.substr(mixed + 4096 + 33, 11), "B000078.SYS");
  judge("EDGE.ISO", files);
}

// B.TXT is entered before A.TXT, so sorting does move records here, yet with no sector boundary
// near the total of 186 stays the same.
TEST_F(LayoutEdges, DirectoryKeepsItsSizeWhenNameOrderFits) {
  put("c/DR/B.TXT", "b");
  put("c/DR/A.TXT", "a");
  ASSERT_EQ(read_list(head() + "file=C:\\DR\\B.TXT,\\\nfile=C:\\DR\\A.TXT,\\\n"), cfg_outcome::read);
  ASSERT_TRUE(lay_out());
  EXPECT_EQ(dir_table[0]->size, 68 + 42 + 38 + 38);
}

// Where the messages of one writer go while it runs.
std::vector<std::string>* told_into = nullptr;
// told_into must point to a live vector for as long as the log is diverted here.
void tell(const char* message) { told_into->emplace_back(message); }

// The writers take what the layout decided and change nothing: in any order,
// and called twice, they write the same image and tell the same.
TEST_F(LayoutEdges, WritersInAnyOrderWriteTheSameImage) {
  const std::string alpha = pattern(3000, 51);
  put("c/DR/ZETA.TXT", "zeta");
  put("c/DR/EMPTY.TXT", "");
  put("c/DR/ALPHA.SYS", alpha);
  // The empty file in SUB shares its extent with ALPHA.SYS; the root's
  // records are not in creation order.
  ASSERT_EQ(read_list(head() +
                      "file=C:\\DR\\ZETA.TXT,\\\nfile=C:\\DR\\EMPTY.TXT,\\SUB\nfile=C:\\DR\\ALPHA.SYS,\\\n"
                      "file=C:\\DR\\EMPTY.TXT,\\\n"),
            cfg_outcome::read);
  // The layout runs once for all three orders; every image is written from the same model.
  ASSERT_TRUE(lay_out());

  struct writer {
    const char* name;
    bool (*write)();
  };
  const writer catalog{"boot catalog", write_boot_catalog}, descriptors{"descriptors", write_volume_descriptors},
      paths{"path tables", write_path_tables}, directories{"directories", write_directories},
      files{"files", write_files};
  // The second order is the first reversed, which works only if each writer finds its own place in
  // the file instead of going on where the last one stopped. The third calls directories, and
  // files, twice.
  const std::vector<std::vector<writer>> orders = {
      {catalog, descriptors, paths, directories, files},  // the build's order
      {files, directories, paths, descriptors, catalog},
      {directories, paths, files, directories, catalog, descriptors, paths, files},
  };
  std::map<std::string, std::vector<std::string>> first_told;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const std::string name = "ORDER" + std::to_string(i) + ".ISO";
    // Opened here and not through write_image(), so that the writers can be called one at a time.
    // Binary mode keeps line feed bytes in the data from being expanded.
    bs.output_fd = win::_open(("C:\\DR\\" + name).c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY,
                              win::_S_IREAD | win::_S_IWRITE);
    ASSERT_NE(bs.output_fd, -1);
    std::map<std::string, std::vector<std::string>> told;
    for (const writer& w : orders[i]) {
      std::vector<std::string> messages;
      told_into = &messages;
      divert_log(tell);
      EXPECT_TRUE(w.write()) << w.name << " in order " << i;
      // The diversion ends before the vector it fills goes out of scope.
      divert_log(nullptr);
      // emplace does not replace an entry that is there, so on a second call told still holds the
      // first messages to compare with.
      if (!told.emplace(w.name, messages).second) {
        EXPECT_EQ(messages, told[w.name]) << w.name << " again";
      }
    }
    win::_close(bs.output_fd);
    bs.output_fd = -1;
    // The build's own order serves as the reference for the images and messages of the others.
    if (i == 0) {
      first_told = told;
      continue;
    }
    EXPECT_TRUE(image(name) == image("ORDER0.ISO")) << "order " << i;
    for (const auto& [writer_name, messages] : first_told)
      EXPECT_EQ(told[writer_name], messages) << writer_name << " in order " << i;
  }
  judge("ORDER1.ISO", {{"/BOOT.IMG", boot}, {"/ZETA.TXT", "zeta"}, {"/SUB/EMPTY.TXT", ""},
                       {"/ALPHA.SYS", alpha}, {"/EMPTY.TXT", ""}});
}

// The sum is 24 sectors for everything up to the boot image, 786432 for 1.5 GiB and 307200 for 600
// MiB: 1093656. Neither file reaches the limit alone.
TEST_F(LayoutEdges, LayoutReachingTwoGibibytesIsRefused) {
  // Sparse sources: 1.5 GiB and 600 MiB.
  put("c/DR/BIG1.BIN", "");
  put("c/DR/BIG2.BIN", "");
  fs::resize_file(root / "c/DR/BIG1.BIN", 1536ull << 20);
  fs::resize_file(root / "c/DR/BIG2.BIN", 600ull << 20);
  ASSERT_EQ(read_list(head() + "file=C:\\DR\\BIG1.BIN,\\\nfile=C:\\DR\\BIG2.BIN,\\\n"), cfg_outcome::read);
  // The steps of the layout are called one by one to show that the first two pass and only the
  // placing of files refuses.
  ASSERT_TRUE(layout_path_tables());
  ASSERT_TRUE(layout_directories());
  EXPECT_FALSE(layout_files());
  EXPECT_NE(log().find("layout_files: the image would reach 1093656 sectors; an image holds fewer than 1048576 "
                       "(2 GiB), not built.\r\n"),
            std::string::npos)
      << log();
}

TEST(Comparisons, NamesSortByteByByteWithDotsFirst) {
  file_entry a, b;
  auto cmp = [&](const char* x, const char* y) {
    std::strcpy(a.name, x);
    std::strcpy(b.name, y);
    return compare_by_name(a, b);
  };
  EXPECT_LT(cmp(".", ".."), 0);
  // By byte value "!" (21 hex) would come before "." (2E hex), so the two dot names need a rule of
  // their own to stay in front.
  EXPECT_LT(cmp("..", "!"), 0);
  EXPECT_GT(cmp("A", ".."), 0);
  EXPECT_LT(cmp("A", "AB"), 0);
  EXPECT_LT(cmp("A.SYS", "A_B"), 0);
  // As a signed char C4 hex is negative and would sort before every letter.
  EXPECT_GT(cmp("\xC4", "Z"), 0) << "unsigned bytes";
  EXPECT_EQ(cmp("NTLDR", "NTLDR"), 0);
  // An extent of -1 must sort before real ones; compared as unsigned it would come last.
  a.extent = -1;
  b.extent = 70000;
  EXPECT_LT(compare_by_extent(a, b), 0);
  EXPECT_GT(compare_by_extent(b, a), 0);
}

}  // namespace
}  // namespace iso_test
