// Devices and machine answers: the drive layout of disk images made by
// sfdisk, raw volumes, DOS device names, the system directory, free space and
// the message box.
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>

#include "platform/faults.h"
#include "platform_test.h"
#include "support/disks.h"

namespace platform_test {
namespace {

using namespace win;

// Reads a little-endian value byte by byte, so the buffer needs no alignment. The top byte is cast
// first because shifting 0x80 or more by 24 would not fit in an int.
std::uint32_t u32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// One partition entry as decoded from the 32 bytes the driver call returns. start and length are
// in bytes, hidden is in sectors; number is 0 for an entry that is no partition of its own.
struct Entry {
  std::uint64_t start, length;
  std::uint32_t hidden, number;
  int type, boot, recognized, rewrite;
};

class LayoutTest : public PlatformTest {
 protected:
  // The layout of a physical drive, or the error.
  std::vector<Entry> layout(const char* disk, DWORD* error, std::uint32_t* signature = nullptr) {
    // Both a failed call and a disk without entries return an empty list; only the error tells
    // them apart.
    std::vector<Entry> out;
    *error = 0;
    HANDLE h = CreateFileA(disk, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return out;
    }
    // Room for the 8-byte header and 64 entries. The 0xEE filling makes a field that the call
    // leaves unwritten show up as non-zero, which the checks on empty slots rely on.
    std::vector<unsigned char> buf(8 + 32 * 64, 0xEE);
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                         static_cast<DWORD>(buf.size()), &got, nullptr)) {
      *error = GetLastError();
      CloseHandle(h);
      return out;
    }
    CloseHandle(h);
    std::uint32_t count = u32(buf.data());
    // The byte count has to agree with the entry count in the header: 12 entries make 8 + 384 =
    // 392.
    EXPECT_EQ(got, 8 + 32 * count);
    if (signature != nullptr) *signature = u32(buf.data() + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* e = buf.data() + 8 + 32 * i;
      out.push_back(Entry{u64(e), u64(e + 8), u32(e + 16), u32(e + 20), e[24], e[25], e[26], e[27]});
    }
    return out;
  }
};

class Devices : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    if (std::system("command -v sfdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "sfdisk missing";
    // Three primaries and an extended partition holding two logical ones;
    // the fourth slot of the MBR stays empty.
    make_disk("disk0.img",
              "label: dos\nlabel-id: 0x12345678\nunit: sectors\n\n"
              "start=2048, size=4096, type=6, bootable\n"
              "start=6144, size=4096, type=7\n"
              "start=10240, size=20480, type=5\n"
              "start=12288, size=2048, type=12\n"
              "start=16384, size=2048, type=b\n");
    write_file(root / "blank.img", std::string(1 << 20, '\0'));  // no boot signature
    write_file(root / "floppy.img", std::string(1474560, '\xF6'));
    fs::create_directories(root / "c/DR");
    fs::create_directories(root / "d");
    ASSERT_TRUE(load("[drives]\nC = 'c'\nD = 'd'\n"
                     "[volumes]\nA = 'floppy.img'\n"
                     "[physical_drives]\n0 = 'disk0.img'\n1 = 'blank.img'\n"
                     "[dos_devices]\nC = '\\Device\\Harddisk0\\Partition1'\n"
                     "[free_space_mib]\nC = 239\n"));
  }

  // Lets sfdisk write the partition tables into a 16 MiB file. That is 32768 sectors, enough for
  // the extended partition, which ends at sector 10240 + 20480 = 30720. The quotes in the command
  // allow for blanks in the path.
  void make_disk(const std::string& name, const std::string& script) {
    fs::path img = root / name;
    write_file(img, "");
    fs::resize_file(img, 16u << 20);
    write_file(root / "script", script);
    std::string cmd = "sfdisk -q '" + img.string() + "' < '" + (root / "script").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

};

TEST_F(Devices, DriveLayoutOfPrimaryAndLogicalPartitions) {
  DWORD error;
  std::uint32_t signature = 0;
  auto e = layout("\\\\.\\PHYSICALDRIVE0", &error, &signature);
  ASSERT_EQ(error, 0u);
  EXPECT_EQ(signature, 0x12345678u);
  ASSERT_EQ(e.size(), 12u);  // the MBR and two extended boot records, four entries each
  constexpr std::uint64_t S = 512;
  // The MBR, in table order, with its empty fourth slot.
  EXPECT_EQ(e[0].start, 2048 * S);
  EXPECT_EQ(e[0].length, 4096 * S);
  // hidden counts the sectors between the table that holds the entry and the partition. The MBR is
  // sector 0, so here it equals the start sector.
  EXPECT_EQ(e[0].hidden, 2048u);
  EXPECT_EQ(e[0].number, 1u);
  EXPECT_EQ(e[0].type, 0x06);
  EXPECT_EQ(e[0].boot, 1);
  EXPECT_EQ(e[0].recognized, 1);
  EXPECT_EQ(e[1].start, 6144 * S);
  EXPECT_EQ(e[1].number, 2u);
  EXPECT_EQ(e[1].type, 0x07);
  EXPECT_EQ(e[1].boot, 0);
  EXPECT_EQ(e[2].start, 10240 * S);
  EXPECT_EQ(e[2].length, 20480 * S);
  EXPECT_EQ(e[2].type, 0x05);
  EXPECT_EQ(e[2].recognized, 0);  // containers are not recognized and get no number
  EXPECT_EQ(e[2].number, 0u);
  // The first EBR sits at the start of the extended partition; its logical
  // partition counts from there.
  EXPECT_EQ(e[4].start, 12288 * S);
  EXPECT_EQ(e[4].length, 2048 * S);
  // 2048: counted from the first extended boot record at 10240, not from the start of the disk.
  EXPECT_EQ(e[4].hidden, 12288u - 10240u);
  EXPECT_EQ(e[4].type, 0x12);
  // Numbers run on across the tables and pass over the container, so the first logical partition
  // follows primaries 1 and 2.
  EXPECT_EQ(e[4].number, 3u);
  // Its link to the next EBR counts from the extended partition's start.
  EXPECT_EQ(e[5].type, 0x05);
  EXPECT_EQ(e[5].recognized, 0);
  // The place of the second boot record is left to sfdisk, so it is taken from the answer and only
  // bounded: after the first logical partition, which ends before sector 14336, and before the
  // second, which starts at 16384.
  std::uint64_t next_ebr = e[5].start / S;
  EXPECT_GT(next_ebr, 12288u + 2048u - 1);
  EXPECT_LT(next_ebr, 16384u);
  EXPECT_EQ(e[5].hidden, next_ebr - 10240);
  EXPECT_EQ(e[8].start, 16384 * S);
  EXPECT_EQ(e[8].hidden, 16384 - next_ebr);
  EXPECT_EQ(e[8].type, 0x0B);
  EXPECT_EQ(e[8].number, 4u);
  // Slot 3 is the unused one of the MBR, 6 and 7 belong to the first boot record, and 9 to 11 to
  // the second, where slot 9 is empty because the chain ends there.
  for (int empty : {3, 6, 7, 9, 10, 11}) {
    SCOPED_TRACE(empty);
    EXPECT_EQ(e[empty].start, 0u);
    EXPECT_EQ(e[empty].length, 0u);
    EXPECT_EQ(e[empty].hidden, 0u);
    EXPECT_EQ(e[empty].number, 0u);
    EXPECT_EQ(e[empty].type, 0);
  }
  for (const Entry& x : e) EXPECT_EQ(x.rewrite, 0);
}

TEST_F(Devices, DriveLayoutEdgeCases) {
  DWORD error;
  EXPECT_TRUE(layout("\\\\.\\PhysicalDrive1", &error).empty());  // no 0x55 0xAA: no entries
  EXPECT_EQ(error, 0u);
  layout("\\\\.\\PHYSICALDRIVE2", &error);  // not in the description
  EXPECT_EQ(error, 2u);

  HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> buf(8 + 32 * 12);
  // A value the call would not produce, to prove that a refused call sets the count to 0.
  DWORD got = 77;
  // One entry short: 8 + 32 * 11 is 360 bytes where 392 are needed. The call fails as a whole with
  // error 122 and does not return the eleven entries that would fit. The next call, with the exact
  // size, succeeds.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                               8 + 32 * 11, &got, nullptr));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                              8 + 32 * 12, &got, nullptr));
  EXPECT_EQ(got, 8u + 32 * 12);
  CloseHandle(h);
  // The handle is closed by now, so error 6 comes from the handle check and not from the buffer,
  // which is large enough.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                               static_cast<DWORD>(buf.size()), &got, nullptr));
  EXPECT_EQ(GetLastError(), 6u);

  // Not a disk: a plain file or a volume.
  write_file(root / "c/DR/file.bin", std::string(512, '\0'));
  // Both names open normally; it is the layout request that must be refused for them.
  for (const char* name : {"C:\\DR\\file.bin", "\\\\.\\A:"}) {
    SCOPED_TRACE(name);
    h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(),
                                 static_cast<DWORD>(buf.size()), &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
  }
}

TEST_F(Devices, ChainThatLoopsEndsWhereItComesBack) {
  // The first EBR's link pointed back at itself.
  {
    std::string disk = read_file(root / "disk0.img");
    // Sector 10240 holds the first extended boot record. Its partition table starts at byte 446,
    // the link is the second 16-byte entry, and the start sector lies 8 bytes into it. That field
    // counts from the start of the extended partition, so writing 0 makes the link point to sector
    // 10240 again.
    std::size_t link = 10240 * 512 + 446 + 16 + 8;
    std::memset(disk.data() + link, 0, 4);
    write_file(root / "disk0.img", disk);
  }
  DWORD error;
  auto e = layout("\\\\.\\PHYSICALDRIVE0", &error);
  ASSERT_EQ(error, 0u);
  // The MBR and the first boot record, four entries each. The entry that loops is still reported,
  // but the table it names is not read twice, and the second logical partition can no longer be
  // reached.
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[4].type, 0x12);
  EXPECT_EQ(e[5].start, 10240u * 512);
}

TEST_F(Devices, RawVolumeAndDismount) {
  HANDLE h = CreateFileA("\\\\.\\a:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 1474560u);
  // The last of the 2880 sectors, so the write lands inside the volume and may not change its
  // length.
  EXPECT_EQ(SetFilePointer(h, 2879 * 512, nullptr, FILE_BEGIN), 2879u * 512);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "BOOT", 4, &n, nullptr));
  // Starts non-zero to show that the dismount, which returns no data, sets it to 0.
  DWORD got = 5;
  EXPECT_TRUE(DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
  std::string img = read_file(root / "floppy.img");
  EXPECT_EQ(img.size(), 1474560u);  // a device is never cut or grown by opening it
  EXPECT_EQ(img.substr(2879 * 512, 4), "BOOT");
  // A device exists already, so CREATE_NEW has to fail with error 80, file exists.
  EXPECT_EQ(CreateFileA("\\\\.\\A:", GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 80u);
}

TEST_F(Devices, QueryDosDeviceA) {
  char buf[64];
  // Filled with x so that both closing zero bytes must come from the call.
  std::memset(buf, 'x', sizeof buf);
  std::string want = "\\Device\\Harddisk0\\Partition1";
  // The answer is a list of strings closed by an extra zero byte, and the count includes both: 28
  // characters + 2 = 30.
  EXPECT_EQ(QueryDosDeviceA("C:", buf, sizeof buf), want.size() + 2);
  EXPECT_EQ(std::string(buf, want.size() + 2), want + std::string(2, '\0'));
  EXPECT_EQ(QueryDosDeviceA("c:", buf, sizeof buf), want.size() + 2);
  EXPECT_EQ(QueryDosDeviceA("D:", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(QueryDosDeviceA("C:", buf, 10), 0u);
  EXPECT_EQ(GetLastError(), 122u);
}

TEST_F(Devices, SystemDirectory) {
  char buf[64];
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "C:\\WINNT\\system32");
  // On success the result leaves out the closing zero (17); when the buffer is too small it
  // includes it (18). A 17-byte buffer is thus one byte short.
  EXPECT_EQ(GetSystemDirectoryA(buf, 17), 18u);  // too small: the size needed
  ASSERT_TRUE(load("system_directory = 'D:\\W2K\\System32'\n"));
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 15u);
  EXPECT_STREQ(buf, "D:\\W2K\\System32");
}

TEST_F(Devices, FreeSpace) {
  ULONGLONG caller = 0, total = 0, free = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &caller, &total, &free));
  EXPECT_EQ(caller, 239ull << 20);
  EXPECT_EQ(free, 239ull << 20);
  // A folder on the drive gives the drive's figure, and outputs the caller does not want may be
  // null.
  EXPECT_TRUE(GetDiskFreeSpaceExA("c:\\dr\\", &caller, nullptr, nullptr));
  EXPECT_EQ(caller, 239ull << 20);
  // Drive D has no figure: the host's own free space.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs((root / "d").c_str(), &vfs), 0);
  EXPECT_TRUE(GetDiskFreeSpaceExA("D:\\", &caller, &total, &free));
  EXPECT_GT(total, 0u);
  // f_bavail counts the blocks open to ordinary users. Other programs may write between the two
  // readings, hence the 64 MiB of tolerance.
  EXPECT_NEAR(static_cast<double>(caller), static_cast<double>(vfs.f_bavail) * vfs.f_frsize,
              64.0 * (1 << 20));
  // A missing folder and an unknown drive both give error 3, even though drive C has a configured
  // figure.
  EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\none\\", &caller, &total, &free));
  EXPECT_EQ(GetLastError(), 3u);
  EXPECT_FALSE(GetDiskFreeSpaceExA("E:\\", &caller, &total, &free));
  EXPECT_EQ(GetLastError(), 3u);
}

TEST_F(Devices, MessageBoxWritesCaptionAndText) {
  testing::internal::CaptureStderr();
  // The text comes before the caption in the call but after it in the output. IDOK is returned
  // without waiting for an answer.
  EXPECT_EQ(MessageBoxA(nullptr, "Not enough space.", "DRcreate", MB_OK | MB_SETFOREGROUND), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DRcreate\nNot enough space.\n");
}

// The hand-made disks of a machine: every kind of table the query meets.
class HandMadeDisks : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    ASSERT_TRUE(load(pelcor_test::write_four_disks(root)));
  }
  void TearDown() override {
    ::alarm(0);
    win::faults::disarm();
    LayoutTest::TearDown();
  }
};

TEST_F(HandMadeDisks, EveryTableAnswersItsEntries) {
  constexpr std::uint64_t S = 512;
  DWORD error;
  std::uint32_t signature = 0;
  // Disk 0: the MBR and three extended boot records, four entries each; the
  // logical partitions count from their own record, each link from the
  // extended partition; recognized partitions are numbered in table order.
  auto e = layout("\\\\.\\PHYSICALDRIVE0", &error, &signature);
  ASSERT_EQ(error, 0u);
  EXPECT_EQ(signature, 0x0D15C000u);
  ASSERT_EQ(e.size(), 16u);
  EXPECT_EQ(e[0].boot, 1);
  EXPECT_EQ(e[0].number, 1u);
  EXPECT_EQ(e[1].type, 0);  // the empty slot
  EXPECT_EQ(e[2].type, 0x05);
  EXPECT_EQ(e[2].number, 0u);
  EXPECT_EQ(e[3].type, 0x0B);
  EXPECT_EQ(e[3].number, 2u);
  const std::uint64_t logical_start[3] = {4224, 5504, 6784};
  const int logical_type[3] = {0x06, 0x07, 0x0B};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Entry& logical = e[4 + 4 * k];
    EXPECT_EQ(logical.start, logical_start[k] * S);
    EXPECT_EQ(logical.length, 1024 * S);
    EXPECT_EQ(logical.hidden, 128u);
    EXPECT_EQ(logical.type, logical_type[k]);
    EXPECT_EQ(logical.number, 3u + k);
  }
  EXPECT_EQ(e[5].start, 5376 * S);
  EXPECT_EQ(e[5].hidden, 1280u);
  EXPECT_EQ(e[9].start, 6656 * S);
  EXPECT_EQ(e[13].type, 0);  // the chain's end

  e = layout("\\\\.\\PHYSICALDRIVE1", &error);
  ASSERT_EQ(error, 0u);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1].type, 0);
  EXPECT_EQ(e[2].number, 2u);

  EXPECT_TRUE(layout("\\\\.\\PHYSICALDRIVE2", &error).empty());  // no table
  EXPECT_EQ(error, 0u);

  e = layout("\\\\.\\PHYSICALDRIVE3", &error);
  ASSERT_EQ(error, 0u);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].type, 0xEE);
  EXPECT_EQ(e[0].recognized, 0);
  EXPECT_EQ(e[0].number, 0u);
}

// A table that cannot be read whole fails the query, as a device error does
// on Windows: an empty answer would tell every partition gone.
TEST_F(HandMadeDisks, ATableReadShortFailsTheQuery) {
  struct short_case {
    const char* what;
    const char* disk;
    std::uint64_t cut;  // bytes kept; 0: the disk is not cut but fails its reads
    DWORD error;
  };
  const std::uint64_t S = pelcor_test::disk_sector;
  const short_case cases[] = {
      {"a disk cut to 300 bytes", "disk0.img", 300, ERROR_HANDLE_EOF},
      {"a disk without a table cut to 300 bytes", "disk2.img", 300, ERROR_HANDLE_EOF},
      {"an empty disk image", "disk1.img", 0, ERROR_HANDLE_EOF},
      {"a disk cut after its MBR, its chain outside", "disk0.img", S, ERROR_HANDLE_EOF},
      {"a disk cut inside its second boot record", "disk0.img", pelcor_test::four_disks_ebr[1] * S + 300,
       ERROR_HANDLE_EOF},
      {"a disk cut before its third boot record", "disk0.img", pelcor_test::four_disks_ebr[2] * S - S,
       ERROR_HANDLE_EOF},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    pelcor_test::write_four_disks(root);
    pelcor_test::cut_disk(root / c.disk, c.cut);
    const std::string name = std::string("\\\\.\\PHYSICALDRIVE") + c.disk[4];
    DWORD error;
    EXPECT_TRUE(layout(name.c_str(), &error).empty());
    EXPECT_EQ(error, c.error);
  }
  // A bad sector under the tables is a read fault.
  pelcor_test::write_four_disks(root);
  win::faults::plan bad;
  bad.unreadable = {(root / "disk0.img").string()};
  win::faults::arm(bad);
  DWORD error;
  EXPECT_TRUE(layout("\\\\.\\PHYSICALDRIVE0", &error).empty());
  EXPECT_EQ(error, ERROR_READ_FAULT);
}

// Nothing that stands where a disk, a volume or a file should be makes an
// open wait: a pipe (whose open waits for its other end) is refused at once,
// and so is a device that is not a disk where a disk should be; the
// runtime's status tells what stands there.
TEST_F(HandMadeDisks, APipeOrADeviceInADisksPlaceIsRefusedAtOnce) {
  ::alarm(20);  // an open that waits ends the test program
  fs::remove(root / "disk0.img");
  ASSERT_EQ(::mkfifo((root / "disk0.img").c_str(), 0600), 0);
  fs::remove(root / "disk1.img");
  fs::create_symlink("/dev/null", root / "disk1.img");
  fs::create_directories(root / "c");
  ASSERT_EQ(::mkfifo((root / "c" / "pipe.iso").c_str(), 0600), 0);
  ASSERT_TRUE(load("[drives]\nC = 'c'\n[volumes]\nA = 'disk0.img'\n"
                   "[physical_drives]\n0 = 'disk0.img'\n1 = 'disk1.img'\n"));

  struct refused_case {
    const char* name;
    DWORD access;
    std::uint16_t kind;  // what _stat tells
  };
  const refused_case cases[] = {
      {"\\\\.\\PHYSICALDRIVE0", GENERIC_READ, _S_IFIFO},
      {"\\\\.\\PHYSICALDRIVE1", GENERIC_READ, _S_IFCHR},
      {"\\\\.\\A:", GENERIC_READ | GENERIC_WRITE, _S_IFIFO},
      {"C:\\pipe.iso", GENERIC_READ, _S_IFIFO},
      {"C:\\pipe.iso", GENERIC_WRITE, _S_IFIFO},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateFileA(c.name, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    stat_t there{};
    ASSERT_EQ(_stat(c.name, &there), 0);
    EXPECT_EQ(there.st_mode & _S_IFMT, c.kind);
  }
  // The runtime's opens and the copy refuse a pipe alike.
  EXPECT_EQ(_open("C:\\pipe.iso", _O_RDONLY | _O_BINARY), -1);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::fopen("C:\\pipe.iso", "rb"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileA("C:\\pipe.iso", "C:\\copy.iso", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(root / "c" / "copy.iso"));
}

}  // namespace
}  // namespace platform_test
