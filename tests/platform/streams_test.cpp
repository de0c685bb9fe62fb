// The C runtime: text and binary streams, fgets, file status, descriptors and
// the clock.
#include <cstring>

#include "platform_test.h"

namespace platform_test {
namespace {

// Checks that the layer's C runtime calls on drive C leave the expected bytes in host files, and
// that host files read back as a Windows program would see them. Set-up makes folder c/DR and maps
// drive C to c, so "C:\\DR\\t.txt" and get("c/DR/t.txt") reach the same file from two sides. Most
// text tests write through the layer and inspect the raw bytes, or place raw bytes and read
// through the layer. Failures are checked through GetLastError, errno or both, right after the
// failing call, before another call can change them.
class Streams : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directories(root / "c/DR");
    ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
  }

  // Reads until a call returns fewer bytes than asked for, which marks the end of the file; text
  // mode must therefore fill the buffer even when CR LF pairs shrink.
  std::string read_all(const char* name, const char* mode) {
    win::FILE* f = win::fopen(name, mode);
    EXPECT_NE(f, nullptr);
    // ASSERT_NE needs a function returning void, so a failed open is recorded above and yields an
    // empty string here.
    if (f == nullptr) return {};
    std::string out;
    char buf[777];  // an odd size, so reads end anywhere
    for (;;) {
      std::size_t n = win::fread(buf, 1, sizeof buf, f);
      out.append(buf, n);
      if (n < sizeof buf) break;
    }
    win::fclose(f);
    return out;
  }

  // The count checked is of the caller's bytes: "a\nb\n" must report 4 although text mode puts 6
  // on disk. A failed ASSERT_NE leaves only this helper, and the test goes on.
  void write_all(const char* name, const char* mode, std::string_view bytes) {
    win::FILE* f = win::fopen(name, mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(win::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    EXPECT_EQ(win::fclose(f), 0);
  }
};

TEST_F(Streams, TextModeTranslatesLineEnds) {
  // Writing adds a CR before every LF, even one that already has a CR, and reading drops just one.
  // So "\r\n" becomes "\r\r\n" on disk and comes back as "\r\n", while a CR without an LF after it
  // is left alone.
  struct Case {
    const char* program;  // what the program writes and reads
    const char* disk;     // what is on disk
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"no end", "no end"},
      {"lone\rcr\n", "lone\rcr\r\n"},
      {"cr before lf\r\n", "cr before lf\r\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"ends in cr\r", "ends in cr\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write_all("C:\\DR\\t.txt", "w", c.program);
    EXPECT_EQ(get("c/DR/t.txt"), c.disk);
    EXPECT_EQ(read_all("C:\\DR\\t.txt", "r"), c.program);
    EXPECT_EQ(read_all("C:\\DR\\t.txt", "rb"), c.disk);
  }
  // Binary mode passes every byte.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  write_all("C:\\DR\\b.bin", "wb", all);
  EXPECT_EQ(get("c/DR/b.bin"), all);
  EXPECT_EQ(read_all("C:\\DR\\b.bin", "rb"), all);
}

TEST_F(Streams, CrLfAcrossBufferBoundaries) {
  // With 4095 letters the CR is the last byte of a 4096-byte block and the LF the first of the
  // next, so the pair must be joined across two blocks. The neighbouring lengths put the pair
  // wholly on one side or the other.
  for (std::size_t at : {4094u, 4095u, 4096u, 4097u, 8191u, 8192u, 65535u}) {
    SCOPED_TRACE(at);
    std::string disk = std::string(at, 'a') + "\r\n" + std::string(100, 'b') + "\r\n";
    put("c/DR/long.txt", disk);
    std::string want = std::string(at, 'a') + "\n" + std::string(100, 'b') + "\n";
    EXPECT_EQ(read_all("C:\\DR\\long.txt", "r"), want);
    // The same through fgets with a buffer that ends right at the CR.
    win::FILE* f = win::fopen("C:\\DR\\long.txt", "r");
    ASSERT_NE(f, nullptr);
    // Room for the letters and the terminator only, so the first fgets stops just before the CR.
    // The second must still turn the pair into a single LF.
    std::vector<char> buf(at + 1);
    ASSERT_NE(win::fgets(buf.data(), static_cast<int>(at + 1), f), nullptr);
    EXPECT_EQ(std::strlen(buf.data()), at);
    char small[8];
    ASSERT_NE(win::fgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "\n");
    win::fclose(f);
  }
}

TEST_F(Streams, FgetsReadsLinesInPieces) {
  std::string line(300, 'x');
  put("c/DR/lines.txt", line + "\r\nshort\r\nlast");
  win::FILE* f = win::fopen("c:\\dr\\LINES.TXT", "r");
  ASSERT_NE(f, nullptr);
  char buf[256];
  ASSERT_NE(win::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_EQ(std::string(buf), std::string(255, 'x'));  // size - 1 characters
  ASSERT_NE(win::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_EQ(std::string(buf), std::string(45, 'x') + "\n");  // the rest keeps its LF
  ASSERT_NE(win::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "short\n");
  ASSERT_NE(win::fgets(buf, 3, f), nullptr);
  EXPECT_STREQ(buf, "la");
  // Size 1 succeeds with an empty string and consumes nothing: the next call still gets "st", the
  // rest of "last".
  ASSERT_NE(win::fgets(buf, 1, f), nullptr);  // room for the terminator only
  EXPECT_STREQ(buf, "");
  ASSERT_NE(win::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "st");
  // The call before returned "st" though it met the end of the file without an LF; null comes only
  // when no character is left to give.
  EXPECT_EQ(win::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_TRUE(win::feof(f));
  win::fclose(f);
}

TEST_F(Streams, FormattedOutputAndAppend) {
  win::FILE* f = win::fopen("C:\\DR\\log.txt", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(win::fprintf(f, "%s %d\n", "line", 1), 7);
  EXPECT_EQ(win::fputs("two\n", f), 0);
  EXPECT_EQ(win::fputc('\n', f), '\n');
  win::fclose(f);
  f = win::fopen("C:\\DR\\log.txt", "a");
  ASSERT_NE(f, nullptr);
  win::fputs("more\n", f);
  win::fclose(f);
  EXPECT_EQ(get("c/DR/log.txt"), "line 1\r\ntwo\r\n\r\nmore\r\n");
  f = win::fopen("C:\\DR\\log.txt", "ab");
  win::fputs("raw\n", f);
  win::fclose(f);
  EXPECT_EQ(get("c/DR/log.txt"), "line 1\r\ntwo\r\n\r\nmore\r\nraw\n");
}

TEST_F(Streams, PrintfWritesTextToStandardOutput) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(win::printf("a %s\nb\n", "x"), 6);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a x\r\nb\r\n");
}

TEST_F(Streams, FopenErrors) {
  EXPECT_EQ(win::fopen("C:\\DR\\none.txt", "r"), nullptr);
  EXPECT_EQ(win::GetLastError(), 2u);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(win::fopen("C:\\none\\x.txt", "w"), nullptr);
  EXPECT_EQ(win::GetLastError(), 3u);
  EXPECT_EQ(win::fopen("C:\\DR\\x.txt", "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // The bad mode must be refused before the file is created.
  EXPECT_FALSE(fs::exists(root / "c/DR/x.txt"));
}

TEST_F(Streams, StatGivesSizeAndKind) {
  put("c/DR/five.txt", "12345");
  win::stat_t st;
  ASSERT_EQ(win::_stat("c:\\dr\\FIVE.txt", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(st.st_mode & win::_S_IFREG);
  ASSERT_EQ(win::_stat("C:\\DR", &st), 0);
  EXPECT_TRUE(st.st_mode & win::_S_IFDIR);
  // Sizes beyond 4 GiB are whole.
  fs::resize_file(put("c/DR/huge.bin", ""), (5ull << 30) + 7);
  ASSERT_EQ(win::_stat("C:\\DR\\huge.bin", &st), 0);
  // 5 GiB + 7 is 5368709127; cut to 32 bits it would read 1073741831.
  EXPECT_EQ(st.st_size, static_cast<std::int64_t>((5ull << 30) + 7));
  EXPECT_EQ(win::_stat("C:\\DR\\none", &st), -1);
  EXPECT_EQ(win::GetLastError(), 2u);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(win::_stat("C:\\none\\x", &st), -1);
  EXPECT_EQ(win::GetLastError(), 3u);
}

TEST_F(Streams, LowLevelDescriptors) {
  using namespace win;
  int fd = _open("C:\\DR\\d.bin", _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_write(fd, "hello\nworld", 11), 11);
  EXPECT_EQ(_lseek(fd, 6, SEEK_SET), 6);
  char buf[16] = {};
  EXPECT_EQ(_read(fd, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(_lseek(fd, 0, SEEK_END), 11);
  EXPECT_EQ(_close(fd), 0);
  // Nothing is opened between the two closes, so the number cannot have been given out again.
  EXPECT_EQ(_close(fd), -1);
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(_write(fd, "x", 1), -1);
  EXPECT_EQ(GetLastError(), 6u);
  fd = _open("C:\\DR\\d.bin", _O_RDONLY | _O_BINARY);
  EXPECT_EQ(_write(fd, "x", 1), -1);  // against the open mode
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(errno, EBADF);
  _close(fd);
  EXPECT_EQ(get("c/DR/d.bin"), "hello\nworld");

  EXPECT_EQ(_open("C:\\DR\\d.bin", _O_WRONLY | _O_CREAT | _O_EXCL, _S_IWRITE), -1);
  EXPECT_EQ(GetLastError(), 80u);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(_open("C:\\DR\\none.bin", _O_RDONLY), -1);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(_open("C:\\none\\x.bin", _O_WRONLY | _O_CREAT, _S_IWRITE), -1);
  EXPECT_EQ(GetLastError(), 3u);

  fd = _open("C:\\DR\\d.bin", _O_WRONLY | _O_TRUNC);
  ASSERT_GE(fd, 0);
  _close(fd);
  EXPECT_EQ(get("c/DR/d.bin"), "");

  // Text descriptors translate as text streams do.
  fd = _open("C:\\DR\\t.txt", _O_WRONLY | _O_CREAT | _O_TEXT, _S_IWRITE);
  // Returns 4, the caller's bytes, though 6 reach the disk.
  EXPECT_EQ(_write(fd, "a\nb\n", 4), 4);
  _close(fd);
  EXPECT_EQ(get("c/DR/t.txt"), "a\r\nb\r\n");
  fd = _open("C:\\DR\\t.txt", _O_RDONLY | _O_TEXT);
  char one[2];
  // Reading one byte at a time means a CR is met before its LF has been asked for; the pair must
  // still come back as one LF.
  std::string text;
  int n;
  while ((n = _read(fd, one, 1)) > 0) text.append(one, static_cast<std::size_t>(n));
  _close(fd);
  EXPECT_EQ(text, "a\nb\n");

  // A new file without _S_IWRITE is read-only.
  fd = _open("C:\\DR\\ro.bin", _O_WRONLY | _O_CREAT, _S_IREAD);
  ASSERT_GE(fd, 0);
  _close(fd);
  // The attribute counts from the next open on; the descriptor that created the file could be
  // opened for writing.
  EXPECT_EQ(_open("C:\\DR\\ro.bin", _O_WRONLY), -1);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(Streams, ClockFollowsSourceDateEpoch) {
  ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  EXPECT_EQ(win::time_now(), 1000000000);
  ::setenv("SOURCE_DATE_EPOCH", "12abc", 1);  // not a number: the host's clock
  std::time_t now = std::time(nullptr);
  EXPECT_LE(std::abs(static_cast<long>(win::time_now() - now)), 5);
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_LE(std::abs(static_cast<long>(win::time_now() - now)), 5);

  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer getenv returned; afterwards
  // saved only tells whether TZ was set.
  std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // This is 2001-09-09 01:46:40 UTC; tm_year counts from 1900 and tm_mon from 0, hence 101 and 8.
  std::tm t = win::local_time(1000000000);
  EXPECT_EQ(t.tm_year, 101);
  EXPECT_EQ(t.tm_mon, 8);
  EXPECT_EQ(t.tm_mday, 9);
  EXPECT_EQ(t.tm_hour, 1);
  EXPECT_EQ(t.tm_min, 46);
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // EST5 is five hours behind UTC, so 01:46 becomes 20:46 the evening before.
  EXPECT_EQ(win::local_time(1000000000).tm_hour, 20);  // the process's own TZ
  if (saved) ::setenv("TZ", saved_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace platform_test
