// The partition layout snapshot on disk images partitioned by sfdisk.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prepare/partinfo.h"
#include "prepare_test.h"

namespace {

using namespace prepare_test;
using pelcor_test::quote;
using pelcor_test::run;

// Partitions disk image files with sfdisk, describes a machine that has them as physical drives,
// runs the snapshot step and checks the bytes it wrote against sfdisk's own table. SnapshotTest
// makes the disks and reads the file back; le and entry turn its 4104-byte records into fields.
// The order within a test matters: the images first, then the machine that names them, then
// write_partition_snapshot, then the reading. The parameterised tests vary where the drive letters
// point and where the type 0x12 partition sits; the closing ones compare the file with what
// query_disks and snapshot_differences answer.
struct sfdisk_partition {
  std::int64_t start = 0;  // sectors
  std::int64_t size = 0;   // sectors
  int type = 0;
};

// One partition entry as entry() decodes it. start and length are in bytes here, while
// sfdisk_partition counts sectors, so a comparison has to multiply those by 512. The order of the
// fields matters: entry() fills them by position.
struct layout_entry {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint32_t hidden = 0;
  std::uint32_t number = 0;
  int type = 0;
  int boot = 0;
  int recognized = 0;
  int rewrite = 0;
};

// Walks from the highest byte down and shifts each one in, so the bytes 78 56 34 12 give
// 0x12345678. The cast to an unsigned byte keeps a char above 0x7F from being sign-extended over
// the bits already collected. width may be at most 8, and at + width must lie within bytes, as the
// index is not checked; the tests assert the file size before they decode.
std::uint64_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// base is where the disk's record begins in the file: 0 for the first disk, 4104 for the second.
// Each record has an 8-byte head and then 32 bytes per entry, so entry 2 of the first record
// starts at 8 + 64 = 72 and its type is byte 96. The last four bytes of an entry are not read.
layout_entry entry(const std::string& record, std::size_t base, int k) {
  const std::size_t at = base + 8 + 32 * static_cast<std::size_t>(k);
  return {static_cast<std::int64_t>(le(record, at, 8)),
          static_cast<std::int64_t>(le(record, at + 8, 8)),
          static_cast<std::uint32_t>(le(record, at + 16, 4)),
          static_cast<std::uint32_t>(le(record, at + 20, 4)),
          static_cast<int>(le(record, at + 24, 1)),
          static_cast<int>(le(record, at + 25, 1)),
          static_cast<int>(le(record, at + 26, 1)),
          static_cast<int>(le(record, at + 27, 1))};
}

// The range is half-open: the byte at `to` is not looked at, and an empty range counts as zero.
bool all_zero(const std::string& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

class SnapshotTest : public PrepareTest {
 protected:
  // A skip raised during SetUp also keeps the test body from running, so no test goes on to an
  // image it could not partition.
  void SetUp() override {
    PrepareTest::SetUp();
    if (!pelcor_test::have_tool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  }

  // Partitions a fresh disk image with an sfdisk script and answers the table
  // as sfdisk reads it back (table order; logical partitions after the four
  // primary slots).
  std::vector<sfdisk_partition> make_disk(const std::string& name, const std::string& script,
                                          std::uintmax_t mib = 64) {
    const auto path = root / name;
    pelcor_test::write_file(path, "");
    // Grows the empty file to its full size: 64 << 20 is 67108864 bytes.
    pelcor_test::fs::resize_file(path, mib << 20);
    // The script is an argument to %s and not the format itself, so a % or a backslash in it would
    // reach sfdisk unchanged.
    const auto made = run("printf %s " + quote("label: dos\n" + script) + " | sfdisk -q " +
                          quote(path.string()));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // failure the list may come back short, which is why a caller that indexes it checks its size
    // first.
    EXPECT_EQ(made.status, 0) << made.output;
    const auto dump = run("sfdisk -d " + quote(path.string()));
    std::vector<sfdisk_partition> parts;
    // The header lines of the dump have no start, size and type in a row and so drop out. sfdisk
    // prints types in hexadecimal without a prefix: the text "12" becomes 0x12, which is 18.
    const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+))");
    std::istringstream in(dump.output);
    for (std::string text; std::getline(in, text);) {
      std::smatch m;
      if (std::regex_search(text, m, line))
        parts.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stoi(m[3], nullptr, 16)});
    }
    return parts;
  }

  // Fits the tests whose home is C:\DR. RewriteTest can have its home on D: and reads the file by
  // its own path.
  std::string snapshot() const { return get("c/DR/partinfo.ppp"); }
};

// Three primary partitions, an extended one in the fourth slot and one logical partition inside
// it. The types are hexadecimal. The extended partition gives no size and takes the space that
// remains, which leaves room for the logical one. The tests rely on this order, since partition
// numbers and the rewrite columns are written against it.
const std::string main_disk =
    "label-id: 0x12345678\n"
    "start=2048, size=16384, type=6\n"
    "size=16384, type=7\n"
    "size=16384, type=12\n"
    "type=5\n"
    "size=8192, type=b\n";

TEST_F(SnapshotTest, OneDiskRecordWithType12FirstAndRewriteFlags) {
  const auto parts = make_disk("disk0.img", main_disk);
  ASSERT_EQ(parts.size(), 5u);
  use_home_machine(
      "[physical_drives]\n0 = \"disk0.img\"\n"
      "[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\nD = '\\Device\\Harddisk0\\Partition2'\n");
  put("c/DR/partinfo.ppp", std::string(10000, 'x'));  // replaced, not appended to

  write_partition_snapshot("C:\\DR");

  const std::string record = snapshot();
  ASSERT_EQ(record.size(), 4104u);
  EXPECT_EQ(le(record, 0, 4), 8u);  // four MBR slots, four of the one extended boot record
  EXPECT_EQ(le(record, 4, 4), 0x12345678u);

  struct expected {
    int part;  // index into sfdisk's table
    std::uint32_t number;
    int recognized;
    int rewrite;
  };
  // Rows stand in snapshot order, and `part` leads back to sfdisk's order. Row 0 points at index
  // 2, the third slot, which keeps its number 3 although it now comes first. The extended
  // container has number 0, so the logical partition after it gets 4 and not 5.
  const expected want[] = {
      {2, 3, 1, 1},  // 0x12 moved first, always rewritten
      {0, 1, 1, 0},  // 0x06 holds C:
      {1, 2, 1, 1},  // 0x07 holds D:, neither system nor home
      {3, 0, 0, 0},  // the extended container keeps the query's value
      {4, 4, 1, 1},  // the logical partition, no drive letter
  };
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const auto e = entry(record, 0, k);
    const auto& p = parts[static_cast<std::size_t>(want[k].part)];
    EXPECT_EQ(e.type, p.type);
    EXPECT_EQ(e.start, p.start * 512);
    EXPECT_EQ(e.length, p.size * 512);
    EXPECT_EQ(e.number, want[k].number);
    EXPECT_EQ(e.recognized, want[k].recognized);
    EXPECT_EQ(e.rewrite, want[k].rewrite);
  }
  EXPECT_EQ(entry(record, 0, 0).type, 0x12);
  EXPECT_EQ(entry(record, 0, 1).type, 0x06);
  EXPECT_EQ(entry(record, 0, 2).type, 0x07);
  // Five entries are in use, so the check starts at 8 + 160 = 168 and runs up to the position
  // byte.
  EXPECT_TRUE(all_zero(record, 8 + 32 * 5, 4096));  // the empty slots and the unused entries
  // The slot is counted from zero: the type 0x12 partition was third, hence 2.
  EXPECT_EQ(record[4096], 2);
  EXPECT_TRUE(all_zero(record, 4097, 4104));
  // Drives are tried in ascending order until one does not open. With disk 0 alone, that is drive
  // 1.
  EXPECT_NE(log().find("Fail to open PhysicalDrive 1 \n"), std::string::npos);
}

// Which partitions are kept depends on where C:, the system directory and the
// home directory are.
struct rewrite_case {
  const char* name;
  const char* machine;  // home, system directory and DOS devices
  int rewrite[5];       // entries in snapshot order: 0x12, 0x06, 0x07, extended, logical
};

// The expected flags follow the drive letters. In home_on_d, C: is partition 1 and D: with the
// home is partition 2, so entries 1 and 2 are 0. In system_on_e, the system directory is on
// partition 4, the logical one, so the last entry is 0 even though its device name is in lower
// case; D: holds nothing needed and stays 1. Type 0x12 is 1 even when C: is on it.
const rewrite_case rewrite_cases[] = {
    {"home_on_d",
     "home = 'D:\\DR'\n[drives]\nC = \"c\"\nD = \"d\"\n[dos_devices]\n"
     "C = '\\Device\\Harddisk0\\Partition1'\nD = '\\Device\\Harddisk0\\Partition2'\n",
     {1, 0, 0, 0, 1}},
    {"system_on_e_lower_case_device",
     "home = 'C:\\DR'\nsystem_directory = 'e:\\WINNT\\system32'\n[drives]\nC = \"c\"\n"
     "[dos_devices]\nD = '\\Device\\Harddisk0\\Partition2'\nE = '\\device\\harddisk0\\partition4'\n",
     {1, 1, 1, 0, 0}},
    {"type_12_on_c_keeps_rewrite",
     "home = 'C:\\DR'\n[drives]\nC = \"c\"\n[dos_devices]\nC = '\\Device\\Harddisk0\\Partition3'\n",
     {1, 1, 1, 0, 1}},
    {"no_drive_letters",
     "home = 'C:\\DR'\n[drives]\nC = \"c\"\n", {1, 1, 1, 0, 1}},
};

class RewriteTest : public SnapshotTest, public ::testing::WithParamInterface<rewrite_case> {};

TEST_P(RewriteTest, KeepsThePartitionsInUse) {
  const rewrite_case& c = GetParam();
  make_disk("disk0.img", main_disk);
  pelcor_test::fs::create_directories(root / "c" / "DR");
  pelcor_test::fs::create_directories(root / "d" / "DR");
  // Each case brings its own home, so the full description is passed here instead of going through
  // use_home_machine. The drive table is appended last, which leaves the home line ahead of the
  // first table header.
  ASSERT_TRUE(use_machine(std::string(c.machine) + "[physical_drives]\n0 = \"disk0.img\"\n"));
  // The home named in the case decides both the folder handed to the step and the path read back;
  // the two have to agree.
  const bool home_on_d = std::string(c.machine).find("D:\\DR") != std::string::npos;
  write_partition_snapshot(home_on_d ? "D:\\DR" : "C:\\DR");

  const std::string record = get(home_on_d ? "d/DR/partinfo.ppp" : "c/DR/partinfo.ppp");
  ASSERT_EQ(record.size(), 4104u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(entry(record, 0, k).rewrite, c.rewrite[k]) << "entry " << k;
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RewriteTest, ::testing::ValuesIn(rewrite_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Disk 0's type 0x12 partition: where it was is recorded at byte 4096; only
// the third slot is moved to the front.
struct position_case {
  const char* name;
  std::vector<int> types;  // primary partitions in table order
  std::vector<int> after;  // types of the first entries in the snapshot
  // Counted from zero. A disk without type 0x12 also gives 0, so this byte alone cannot tell
  // "first" from "none".
  int position;
};

// In "third", 06 07 12 0b becomes 12 06 07 0b: the two entries ahead of it move back by one and
// the fourth stays. In "second" and "fourth" the position is recorded but the order is left alone.
const position_case position_cases[] = {
    {"first", {0x12, 0x06, 0x07}, {0x12, 0x06, 0x07}, 0},
    {"second", {0x06, 0x12, 0x07}, {0x06, 0x12, 0x07}, 1},
    {"third", {0x06, 0x07, 0x12, 0x0b}, {0x12, 0x06, 0x07, 0x0b}, 2},
    {"fourth", {0x06, 0x07, 0x0b, 0x12}, {0x06, 0x07, 0x0b, 0x12}, 3},
    {"none", {0x06, 0x07, 0x0b}, {0x06, 0x07, 0x0b}, 0},
};

class PositionTest : public SnapshotTest, public ::testing::WithParamInterface<position_case> {};

TEST_P(PositionTest, RecordsWhereType12Was) {
  const position_case& c = GetParam();
  std::string script;
  for (const int type : c.types) {
    std::ostringstream line;
    // sfdisk reads the type as hexadecimal, so 0x12 has to be written as "12"; in decimal it would
    // be "18" and mean another type. The size is part of the literal and is not affected by
    // std::hex.
    line << "size=8192, type=" << std::hex << type << "\n";
    script += line.str();
  }
  make_disk("disk0.img", script);
  use_home_machine("[physical_drives]\n0 = \"disk0.img\"\n");
  write_partition_snapshot("C:\\DR");
  const std::string record = snapshot();
  ASSERT_EQ(record.size(), 4104u);
  for (std::size_t k = 0; k < c.after.size(); ++k)
    EXPECT_EQ(entry(record, 0, static_cast<int>(k)).type, c.after[k]) << "entry " << k;
  EXPECT_EQ(record[4096], c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTest, ::testing::ValuesIn(position_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Disk 1 has its type 0x12 in the third slot, the very place that causes a move on disk 0. Here
// the entry stays third and the position byte stays 0.
TEST_F(SnapshotTest, SecondDiskIsNotReorderedAndUsesItsOwnNumber) {
  make_disk("disk0.img", "size=8192, type=6\nsize=8192, type=7\n");
  make_disk("disk1.img", "size=8192, type=6\nsize=8192, type=7\nsize=8192, type=12\n");
  use_home_machine(
      "[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n"
      "[dos_devices]\nC = '\\Device\\Harddisk1\\Partition2'\nD = '\\Device\\Harddisk1\\Partition1'\n");
  write_partition_snapshot("C:\\DR");

  const std::string file = snapshot();
  ASSERT_EQ(file.size(), 2u * 4104u);
  // These are partitions 1 and 2, the same numbers that D: and C: have on disk 1. They are still
  // marked for rewriting, so the disk number in the device name has to match as well.
  EXPECT_EQ(entry(file, 0, 0).rewrite, 1);  // Harddisk0 has no drive letters
  EXPECT_EQ(entry(file, 0, 1).rewrite, 1);
  EXPECT_EQ(entry(file, 4104, 0).type, 0x06);
  EXPECT_EQ(entry(file, 4104, 2).type, 0x12);
  EXPECT_EQ(entry(file, 4104, 0).rewrite, 1);  // D:
  EXPECT_EQ(entry(file, 4104, 1).rewrite, 0);  // C:
  EXPECT_EQ(entry(file, 4104, 2).rewrite, 1);
  EXPECT_EQ(file[4104 + 4096], 0);
  EXPECT_NE(log().find("Fail to open PhysicalDrive 2 \n"), std::string::npos);
}

// The file is created even when no drive opens; an empty snapshot therefore differs from a missing
// one.
TEST_F(SnapshotTest, NoDisksGiveAnEmptySnapshot) {
  use_home_machine();
  write_partition_snapshot("C:\\DR");
  EXPECT_TRUE(pelcor_test::fs::exists(home() / "partinfo.ppp"));
  EXPECT_EQ(snapshot().size(), 0u);
  EXPECT_NE(log().find("Fail to open PhysicalDrive 0 \n"), std::string::npos);
}

TEST_F(SnapshotTest, FailingLayoutQueryEndsTheSnapshot) {
  make_disk("disk0.img", main_disk);
  // 4 MBR slots and 4 per extended boot record: 33 logical partitions need
  // 136 entries, more than the 128 the buffer holds.
  std::string many = "size=4096, type=6\ntype=5\n";
  // Each logical partition takes 2048 sectors, 1 MiB, plus room for its boot record, so this image
  // gets 160 MiB instead of the default 64.
  for (int i = 0; i < 33; ++i) many += "size=2048, type=7\n";
  make_disk("disk1.img", many, 160);
  make_disk("disk2.img", main_disk);
  use_home_machine("[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n2 = \"disk2.img\"\n");
  write_partition_snapshot("C:\\DR");

  EXPECT_EQ(snapshot().size(), 4104u);  // disk 0's record stays
  const std::string text = log();
  // 122 is the Windows code ERROR_INSUFFICIENT_BUFFER.
  EXPECT_NE(text.find("IOCTL_DISK_GET_DRIVE_LAYOUT fails with : 122\n"), std::string::npos) << text;
  // Had the loop carried on after the failure, it would have run past disk 2 and logged drive 3 as
  // not opening.
  EXPECT_EQ(text.find("Fail to open PhysicalDrive"), std::string::npos);  // disk 2 never opened
}

// The folder does not exist, so each of the two disks logs its own failed write. The message for
// drive 2 shows that the loop still ran to its normal end.
TEST_F(SnapshotTest, UncreatableSnapshotStillQueriesEveryDisk) {
  make_disk("disk0.img", main_disk);
  make_disk("disk1.img", main_disk);
  use_home_machine("[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n");
  write_partition_snapshot("C:\\NOWHERE");

  const std::string text = log();
  EXPECT_EQ(count_of(text, "WriteFile for Partinfo.ppp fails with : "), 2) << text;
  EXPECT_NE(text.find("Fail to open PhysicalDrive 2 \n"), std::string::npos);
  EXPECT_FALSE(pelcor_test::fs::exists(home() / "partinfo.ppp"));
}

// The layout asked in memory is, byte for byte, the snapshot the step writes.
TEST_F(SnapshotTest, TheLayoutAskedInMemoryIsTheSnapshotWritten) {
  make_disk("disk0.img", main_disk);
  make_disk("disk1.img", "size=8192, type=6\nsize=8192, type=7\nsize=8192, type=12\n");
  use_home_machine(
      "[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n"
      "[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\nD = '\\Device\\Harddisk1\\Partition2'\n");
  write_partition_snapshot("C:\\DR");
  std::string asked;
  // The callback gets one record per disk, and appending them in order gives the same sequence as
  // the file.
  const disk_query ended = query_disks("C:\\DR", [&asked](const std::vector<std::uint8_t>& record) {
    asked.append(record.begin(), record.end());
  });
  // -1 means that no disk failed. Running out of drives at number 2 is the normal end and is not
  // reported as a failure.
  EXPECT_EQ(ended.failed_disk, -1);
  EXPECT_TRUE(asked == snapshot());
}

// What changed since a snapshot, one difference per disk, in words.
TEST_F(SnapshotTest, TheDifferencesAreToldPerDisk) {
  struct change {
    const char* name;
    const char* machine;      // the machine now
    std::string recorded;     // empty: the snapshot of the machine before
    std::vector<std::pair<int, std::string>> differences;  // the disk (-1 the snapshot) and its change
  };
  make_disk("disk0.img", main_disk);
  make_disk("disk1.img", main_disk);
  const std::string before =
      "[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\n";
  // Moving C: from partition 1 to partition 2 of disk 0 turns the rewrite flag of the first from 0
  // to 1 and that of the second from 1 to 0; both land in one difference for that disk. The
  // damaged snapshot has 100 bytes, which is no multiple of 4104, and is reported under -1 without
  // a comparison per disk.
  const std::vector<change> changes = {
      {"nothing", "", "", {}},
      {"a disk gone", "[physical_drives]\n0 = \"disk0.img\"\n[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\n", "",
       {{1, "gone"}}},
      {"C: on another partition",
       "[physical_drives]\n0 = \"disk0.img\"\n1 = \"disk1.img\"\n[dos_devices]\nC = '\\Device\\Harddisk0\\Partition2'\n",
       "",
       {{0, "partition 1 now re-created on restore; partition 2 no longer re-created on restore"}}},
      {"a damaged snapshot", "", std::string(100, 'x'),
       {{-1, "partition snapshot is 100 bytes, no whole number of disk records"}}},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    // The case before may have left a changed machine behind, so each round sets up the starting
    // one again before it takes its snapshot.
    use_home_machine(before);
    write_partition_snapshot("C:\\DR");
    const std::string recorded = c.recorded.empty() ? snapshot() : c.recorded;
    use_home_machine(*c.machine ? c.machine : before);
    std::vector<std::vector<std::uint8_t>> now;
    // One vector per disk, in disk order, so that the index in `now` is the disk number.
    query_disks("C:\\DR", [&now](const std::vector<std::uint8_t>& record) { now.push_back(record); });
    std::vector<std::pair<int, std::string>> told;
    // Turned into pairs so that EXPECT_EQ can compare the whole list, its order included, with the
    // expected one.
    for (const disk_difference& d : snapshot_differences(recorded, now)) told.emplace_back(d.disk, d.change);
    EXPECT_EQ(told, c.differences);
  }
}

}  // namespace
