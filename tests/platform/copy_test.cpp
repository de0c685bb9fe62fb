// Copying between two descriptors: the bytes of a plain copy at the offsets
// asked for, the file pointers left alone, and each failure told by its side.
#include "platform/copy.h"
#include "platform/faults.h"
#include "platform_test.h"

namespace {

using namespace platform_test;

// Each test starts with a 300000-byte source of letters and a target of eight dashes, so that
// untouched target bytes, copied bytes and zero-filled gaps can be told apart.
class CopyRange : public PlatformTest {
 protected:
  std::string data;
  void SetUp() override {
    PlatformTest::SetUp();
    // The i / 13 term shifts the pattern by one letter every 13 bytes: byte 13 is (91 + 1) % 26 =
    // 14, an 'o', where i * 7 alone would give 'n'. The whole repeats after 169 bytes, which
    // divides neither 2048 nor 4096, so a block copied from a sector or page too far does not
    // match.
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    put("c/source.bin", data);
    put("c/target.bin", std::string(8, '-'));
    ASSERT_TRUE(load("[drives]\nC = \"c\"\n"));
  }
  void TearDown() override {
    // Disarmed here as well as in the tests, because a failed ASSERT leaves a test early and would
    // carry its fault plan into the next one.
    win::faults::disarm();
    PlatformTest::TearDown();
  }
  // The mode argument counts only with _O_CREAT, which no test here passes: both files exist
  // already.
  static int open(const char* name, int flags) { return win::_open(name, flags, win::_S_IWRITE); }
};

TEST_F(CopyRange, CopiesTheBytesAtTheOffsetsAskedFor) {
  const struct {
    std::int64_t from_offset, to_offset, length, copied;
  } cases[] = {
      {0, 0, 300000, 300000},   // the whole file
      {1000, 3, 50000, 50000},  // from the middle, into the middle
      {299990, 8, 100, 10},     // the source ends first
      {300000, 0, 10, 0},       // nothing left to copy
      {5, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from_offset);
    put("c/target.bin", std::string(8, '-'));
    const int from = open("C:\\SOURCE.BIN", win::_O_RDONLY | win::_O_BINARY);
    const int to = open("C:\\target.bin", win::_O_RDWR | win::_O_BINARY);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    // Parked away from 0 and from each from_offset below, so a copy that used or moved the
    // source's pointer would show.
    ASSERT_EQ(win::_lseek(from, 17, SEEK_SET), 17);
    // Starts at a wrong value on purpose: copy_range has to write none itself, also when it copies
    // nothing.
    win::copy_fault fault = win::copy_fault::writing;
    EXPECT_EQ(win::copy_range(from, c.from_offset, to, c.to_offset, c.length, &fault), c.copied);
    EXPECT_EQ(fault, win::copy_fault::none);
    // Neither file pointer moved.
    EXPECT_EQ(win::_lseek(from, 0, SEEK_CUR), 17);
    EXPECT_EQ(win::_lseek(to, 0, SEEK_CUR), 0);
    win::_close(from);
    win::_close(to);
    std::string expected(8, '-');
    if (c.copied > 0) {
      // The file ends where the copy ends or keeps its eight bytes, whichever is longer. Copying
      // 10 bytes to offset 8 gives 18, with all eight dashes still in front; copying to offset 3
      // keeps three of them.
      expected.resize(static_cast<std::size_t>(std::max<std::int64_t>(8, c.to_offset + c.copied)), '\0');
      expected.replace(static_cast<std::size_t>(c.to_offset), static_cast<std::size_t>(c.copied),
                       data.substr(static_cast<std::size_t>(c.from_offset), static_cast<std::size_t>(c.copied)));
    }
    EXPECT_EQ(get("c/target.bin"), expected);
  }
}

TEST_F(CopyRange, RefusesDescriptorsItCannotCopyWith) {
  const int source = open("C:\\source.bin", win::_O_RDONLY | win::_O_BINARY);
  const int text = open("C:\\target.bin", win::_O_WRONLY | win::_O_TEXT);
  const int target = open("C:\\target.bin", win::_O_WRONLY | win::_O_BINARY);
  // The fault names the side that was refused, and the error tells why. Passing one descriptor for
  // both sides isolates the access checks: target cannot be read and source cannot be written. A
  // text target is refused because line-end translation would make the bytes written differ from
  // those at the offsets asked for.
  const struct {
    const char* what;
    int from, to;
    win::copy_fault fault;
    win::DWORD error;
  } cases[] = {
      {"no such source", 999, target, win::copy_fault::reading, win::ERROR_INVALID_HANDLE},
      {"no such target", source, 999, win::copy_fault::writing, win::ERROR_INVALID_HANDLE},
      {"a text target", source, text, win::copy_fault::writing, win::ERROR_INVALID_PARAMETER},
      {"a source not open for reading", target, target, win::copy_fault::reading, win::ERROR_ACCESS_DENIED},
      {"a target not open for writing", source, source, win::copy_fault::writing, win::ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win::copy_fault fault = win::copy_fault::none;
    EXPECT_EQ(win::copy_range(c.from, 0, c.to, 0, 10, &fault), 0);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(win::GetLastError(), c.error);
  }
  // None of the refusals may have written part of the ten bytes first.
  EXPECT_EQ(get("c/target.bin"), std::string(8, '-'));
  for (int fd : {source, text, target}) win::_close(fd);
}

// A disk that fills up and a source that cannot be read stop the copy on
// their side, with what was copied before: through the kernel's copy (offsets
// alike within a page) and through reads and writes (half a page apart).
TEST_F(CopyRange, FailuresAreToldBySide) {
  // Each plan changes a single field, built by a lambda called on the spot. A write budget of
  // 70000 lets that many bytes through before the disk counts as full; a read budget of 0 fails
  // the first read.
  const struct {
    const char* what;
    win::faults::plan plan;
    std::int64_t copied;
    win::copy_fault fault;
    win::DWORD error;
  } cases[] = {
      {"disk full", [] { win::faults::plan p; p.write_budget = 70000; return p; }(), 70000,
       win::copy_fault::writing, win::ERROR_DISK_FULL},
      {"bad sector", [] { win::faults::plan p; p.read_budget = 0; return p; }(), 0, win::copy_fault::reading,
       win::ERROR_READ_FAULT},
  };
  for (const std::int64_t to_offset : {0, 2048}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(to_offset));
      put("c/target.bin", "");
      const int from = open("C:\\source.bin", win::_O_RDONLY | win::_O_BINARY);
      const int to = open("C:\\target.bin", win::_O_WRONLY | win::_O_BINARY);
      // Armed after both opens and disarmed before the closes, so that the plan meets nothing but
      // the copy. The error is read before those later calls can replace it.
      win::faults::arm(c.plan);
      win::copy_fault fault = win::copy_fault::none;
      EXPECT_EQ(win::copy_range(from, 0, to, to_offset, 300000, &fault), c.copied);
      EXPECT_EQ(fault, c.fault);
      EXPECT_EQ(win::GetLastError(), c.error);
      win::faults::disarm();
      win::_close(from);
      win::_close(to);
      const auto copied = static_cast<std::size_t>(c.copied);
      // Writing at 2048 into an empty file leaves zeros in front, so the full disk yields 2048 +
      // 70000 = 72048 bytes. When the first read fails nothing is written, and the file must stay
      // empty, without the hole.
      const std::string hole(static_cast<std::size_t>(to_offset), '\0');
      EXPECT_EQ(get("c/target.bin"), copied == 0 ? std::string() : hole + data.substr(0, copied));
    }
  }
}

// Positioned reads and writes: the bytes at the offset asked for, the file
// pointer left alone, the refusals of copy_range, and a full disk told.
TEST_F(CopyRange, ReadsAndWritesAtAnOffset) {
  const int fd = open("C:\\target.bin", win::_O_RDWR | win::_O_BINARY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(win::_lseek(fd, 3, SEEK_SET), 3);
  EXPECT_TRUE(win::write_range(fd, 2, "AB", 2));
  EXPECT_TRUE(win::write_range(fd, 12, "Z", 1));  // past the end: zero bytes between
  char back[16] = {};
  // The file is 13 bytes long by now, the Z being at offset 12, so a read of 16 from offset 1 gets
  // 12.
  EXPECT_EQ(win::read_range(fd, 1, back, sizeof back), 12);  // fewer where the file ends
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(std::string(back, 12), std::string("-AB----\0\0\0\0Z", 12));
  EXPECT_EQ(win::_lseek(fd, 0, SEEK_CUR), 3);
  EXPECT_EQ(win::_chsize(fd, 20), 0);
  EXPECT_EQ(get("c/target.bin"), std::string("--AB----\0\0\0\0Z", 13) + std::string(7, '\0'));
  win::_close(fd);

  const int text = open("C:\\target.bin", win::_O_WRONLY | win::_O_TEXT);
  const int appending = open("C:\\target.bin", win::_O_WRONLY | win::_O_APPEND | win::_O_BINARY);
  const int reading = open("C:\\source.bin", win::_O_RDONLY | win::_O_BINARY);
  const int writing = open("C:\\target.bin", win::_O_WRONLY | win::_O_BINARY);
  // An appending descriptor is refused since its writes go to the end of the file whatever offset
  // is named.
  const struct {
    const char* what;
    int fd;
    bool writes;
    std::int64_t offset;
    win::DWORD error;
  } refused[] = {
      {"no such descriptor", 999, true, 0, win::ERROR_INVALID_HANDLE},
      {"a text descriptor", text, true, 0, win::ERROR_INVALID_PARAMETER},
      {"an appending descriptor", appending, true, 0, win::ERROR_INVALID_PARAMETER},
      {"a negative offset", writing, true, -1, win::ERROR_INVALID_PARAMETER},
      {"a write to a file open for reading", reading, true, 0, win::ERROR_ACCESS_DENIED},
      {"a read of a file open for writing", writing, false, 0, win::ERROR_ACCESS_DENIED},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    char byte = 'x';
    // The two calls report failure differently: write_range by false, read_range by -1, as 0 bytes
    // is a valid answer at the end of a file.
    if (c.writes) EXPECT_FALSE(win::write_range(c.fd, c.offset, &byte, 1));
    else EXPECT_EQ(win::read_range(c.fd, c.offset, &byte, 1), -1);
    EXPECT_EQ(win::GetLastError(), c.error);
  }
  EXPECT_EQ(get("c/target.bin").size(), 20u);

  // write_range gives no count of a partial write, but the five bytes that fitted stay in the
  // file: 01234 replaces the first five, and the dash at offset 5 survives.
  win::faults::plan full;
  full.write_budget = 5;
  win::faults::arm(full);
  EXPECT_FALSE(win::write_range(writing, 0, "0123456789", 10));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  win::faults::disarm();
  EXPECT_EQ(get("c/target.bin").substr(0, 6), "01234-");
  for (int d : {text, appending, reading, writing}) win::_close(d);
}

}  // namespace
