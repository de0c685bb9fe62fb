// Files through handles: dispositions, access, share modes, the pointer, and
// the whole-file operations.
#include <signal.h>
#include <sys/resource.h>

#include "platform_test.h"

namespace platform_test {
namespace {

using namespace win;

// Drive C is the host folder c, and DR/old.txt holds 12 bytes. Tests act through the Windows calls
// and check the outcome on the host side, so a wrong result cannot be hidden by the layer that
// produced it.
class Files : public PlatformTest {
 protected:
  // The file is put first, since loading fails when the host directory of a drive does not exist.
  void SetUp() override {
    PlatformTest::SetUp();
    put("c/DR/old.txt", "old contents");
    ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
  }
  // A failed open returns INVALID_HANDLE_VALUE and leaves the error code for the caller to check.
  HANDLE open(const char* name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(Files, DispositionsCreateOpenAndCut) {
  struct Case {
    // The rows cover each disposition with and without an existing file, then the values just
    // below and above the valid range, 0 and 6. Those two must fail with 87 and leave the file
    // alone.
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* after;  // contents after open and close, nullptr when no file
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, 80, "old contents"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, 183, ""},
      {OPEN_EXISTING, false, false, 2, nullptr},
      {OPEN_EXISTING, true, true, 0, "old contents"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, 183, "old contents"},
      {TRUNCATE_EXISTING, false, false, 2, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
      {0, true, false, 87, "old contents"},
      {6, true, false, 87, "old contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Each case starts without the file; the handle of the case before is closed by then, so
    // nothing holds it.
    fs::remove(root / "c/DR/f.txt");
    if (c.exists) put("c/DR/f.txt", "old contents");
    // The odd value shows that a successful open sets the code as well: to 0, or to 183 when
    // CREATE_ALWAYS or OPEN_ALWAYS found the file there. A code left untouched would still read
    // 12345.
    SetLastError(12345);
    HANDLE h = open("C:\\DR\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // Read before CloseHandle, which could change the code.
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(root / "c/DR/f.txt"));
    } else {
      EXPECT_EQ(get("c/DR/f.txt"), c.after);
    }
  }
  // A missing folder on the way is error 3, for every disposition.
  EXPECT_EQ(open("C:\\DR\\no\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // Error 3 is for a missing folder; a missing file in a folder that exists gives 2, as in the
  // table above.
  EXPECT_EQ(GetLastError(), 3u);
  // A directory cannot be opened as a file.
  EXPECT_EQ(open("C:\\DR", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(Files, ReadWriteAndAccess) {
  HANDLE h = open("C:\\DR\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64] = {};
  // The starting 99 would show up if the call did not store its count.
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  // The first read took 3 of the 12 bytes, so this one asks for 64 and gets the 9 that remain. The
  // string is built from n, because a read adds no terminator.
  EXPECT_EQ(std::string(buf, n), " contents");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, 0 bytes
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_TRUE(CloseHandle(h));
  // A closed handle has to be recognised as such; the second close fails with 6.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), 6u);

  h = open("C:\\DR\\new.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFile(h, "a\nb", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  // The size can be asked on a handle opened for writing only. It is 3, so the newline was not
  // widened to CR LF.
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(h);
  EXPECT_EQ(get("c/DR/new.bin"), "a\nb");  // handles never translate
}

// FILE_APPEND_DATA alone, without GENERIC_WRITE, is enough to write, but only at the end of the
// file.
TEST_F(Files, AppendAccessWritesAtTheEnd) {
  HANDLE h = open("C:\\DR\\old.txt", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, " one", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  // The pointer does not place an appended write.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  // The pointer was just moved to 0, yet these bytes land after the first four. Writing at the
  // pointer would overwrite the start of the old contents.
  EXPECT_TRUE(WriteFile(h, " two", 4, &n, nullptr));
  // Appending is writing: a handle that does not share writing keeps it out.
  EXPECT_EQ(open("C:\\DR\\old.txt", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The first handle shares reading only, so a second one that wants to append is a sharing
  // violation.
  EXPECT_EQ(GetLastError(), 32u);
  CloseHandle(h);
  EXPECT_EQ(get("c/DR/old.txt"), "old contents one two");
}

// Two handles can coexist only if each one's access is allowed by the other's share mode, so the
// check runs in both directions. In the row W, SR, R, SR the first shares the reading that the
// second wants, but the second does not share the writing that the first holds, and the open
// fails.
TEST_F(Files, ShareModesAmongOpenHandles) {
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second_opens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SRW, false},   // the first does not share writing
      {R, SRW, W, SRW, true},
      {R, SRW, R, 0, false},    // the second does not share what the first has
      {W, SR, R, SR, false},    // the second does not share the first's writing
      {W, SR, R, SRW, true},
      {W, SRW, R, SRW, true},
      {RW, 0, R, SRW, false},
      {R, 0, 0, SRW, true},     // no access asked: nothing to refuse
      {0, 0, R, SRW, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.access1 << "/" << c.share1 << " then " << c.access2
                                    << "/" << c.share2);
    HANDLE a = open("C:\\DR\\old.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // The other spelling must reach the same file: sharing is decided per file, not per name as
    // written.
    HANDLE b = open("c:\\dr\\OLD.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens);
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), 32u);
    } else {
      CloseHandle(b);
    }
    // The first handle has to go before the next row, or its share mode would affect that row too.
    CloseHandle(a);
  }
  // A conflicting CREATE_ALWAYS cuts nothing.
  HANDLE a = open("C:\\DR\\old.txt", R, SR, OPEN_EXISTING);
  EXPECT_EQ(open("C:\\DR\\old.txt", W, SRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 32u);
  // The sharing check must come before the cut. If the file were truncated first, the call would
  // fail and the contents would be lost all the same.
  EXPECT_EQ(get("c/DR/old.txt"), "old contents");
  CloseHandle(a);
  // Streams share reading and writing; an exclusive handle keeps them out.
  a = open("C:\\DR\\old.txt", R, 0, OPEN_EXISTING);
  // The exclusive handle shares nothing, so even a stream that only reads is refused, with the
  // same code 32.
  EXPECT_EQ(win::fopen("C:\\DR\\old.txt", "r"), nullptr);
  EXPECT_EQ(GetLastError(), 32u);
  // An open file cannot be deleted or moved away.
  EXPECT_FALSE(DeleteFileA("C:\\DR\\old.txt"));
  EXPECT_EQ(GetLastError(), 32u);
  EXPECT_FALSE(MoveFileA("C:\\DR\\old.txt", "C:\\DR\\moved.txt"));
  EXPECT_EQ(GetLastError(), 32u);
  CloseHandle(a);
  // Closed handles no longer count.
  a = open("C:\\DR\\old.txt", RW, 0, OPEN_EXISTING);
  // Reading and writing with share mode 0 conflicts with any handle that still holds access, so
  // this open succeeds only if all the earlier ones were really released.
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  CloseHandle(a);
}

// A position has 64 bits, passed as a low part in the argument and the result and a high part
// through the pointer. The pointer is both input and output.
TEST_F(Files, FilePointerWithHighPart) {
  HANDLE h = open("C:\\DR\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 1;
  // 4 GiB + 16: low part 16, high part 1.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  DWORD n = 0;
  // Writing 3 bytes at 4 GiB + 16 moves the end to 4 GiB + 19, hence a low part of 19 and a high
  // part of 1 below.
  ASSERT_TRUE(WriteFile(h, "end", 3, &n, nullptr));
  DWORD size_high = 0;
  EXPECT_EQ(GetFileSize(h, &size_high), 19u);
  EXPECT_EQ(size_high, 1u);
  EXPECT_EQ(fs::file_size(root / "c/DR/big.bin"), (1ull << 32) + 19);
  // With a high part of -1 the low part -3 reads as the 64-bit value -3. From the end at 4 GiB +
  // 19 that gives 4 GiB + 16, so 16 and 1 come back.
  high = -1;
  EXPECT_EQ(SetFilePointer(h, -3, &high, FILE_END), 16u);  // a negative 64-bit move
  EXPECT_EQ(high, 1);
  // Without a high part the position must fit 32 bits.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The end of the file lies beyond 32 bits, so the result could not be returned whole without a
  // high part.
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 3u);
  // From position 3 this would lead to -7; a position before the start is refused.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // 7 is not one of the three move methods.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // A move of 0 from the current position only reports it. It is still 3, the last position that
  // was set successfully.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);  // failures move nothing
  CloseHandle(h);
}

// /dev/full is a Linux device whose writes fail for lack of space. The name starts with a slash,
// so the host path is opened directly, without a drive.
TEST_F(Files, FullDiskIsError112) {
  HANDLE h = open("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The count has to be reset to 0 on failure; a 7 left standing would look like bytes written.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
}

TEST_F(Files, ShortWriteIsReported) {
  // The file size limit makes the host stop part way, as a filling disk does.
  struct rlimit saved {};
  // The old limit is kept, since it holds for the whole process and must be put back.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
  // write fail with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  HANDLE h = open("C:\\DR\\limited.bin", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct rlimit lim = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  lim.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string data(1500, 'x');
  DWORD n = 0;
  // 1000 of the 1500 bytes fit. The call must fail and still say how many were written.
  BOOL ok = WriteFile(h, data.data(), 1500, &n, nullptr);
  // Taken at once, before the calls that restore the limit and the handler.
  DWORD error = GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  // The checks wait until the limit is back, so that anything the test program writes itself is
  // not held to 1000 bytes.
  EXPECT_FALSE(ok);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(error, 112u);
  CloseHandle(h);
}

TEST_F(Files, DeleteFileA) {
  // The host file is named old.txt in the folder DR; the name is found without regard to case.
  EXPECT_TRUE(DeleteFileA("c:\\dr\\OLD.TXT"));
  EXPECT_FALSE(fs::exists(root / "c/DR/old.txt"));
  EXPECT_FALSE(DeleteFileA("C:\\DR\\old.txt"));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_FALSE(DeleteFileA("C:\\none\\old.txt"));
  // The folder is missing here, so the code is 3 and not 2. A directory, below, is refused with 5.
  EXPECT_EQ(GetLastError(), 3u);
  EXPECT_FALSE(DeleteFileA("C:\\DR"));
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(Files, ReadOnlyAttributeMapsOntoWriteBits) {
  EXPECT_TRUE(SetFileAttributesA("C:\\DR\\old.txt", FILE_ATTRIBUTE_READONLY));
  // The host's own permission bits are read, to see that the attribute is kept there: the write
  // bits of owner, group and others are all gone.
  auto perms = fs::status(root / "c/DR/old.txt").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  // Read-only holds for every user, as on Windows.
  EXPECT_EQ(open("C:\\DR\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // On the host, a privileged user may write to a file without write bits, so the host's
  // permission check alone would not give this result for every user.
  EXPECT_EQ(GetLastError(), 5u);
  // Removing a file on the host depends on the permissions of its folder, not its own, so this
  // refusal has to come from a check of the attribute.
  EXPECT_FALSE(DeleteFileA("C:\\DR\\old.txt"));
  EXPECT_EQ(GetLastError(), 5u);
  HANDLE h = open("C:\\DR\\old.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(SetFileAttributesA("C:\\DR\\old.txt", FILE_ATTRIBUTE_NORMAL));
  perms = fs::status(root / "c/DR/old.txt").permissions();
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
  // An attribute that the test does not look for on the host is accepted without an error.
  EXPECT_TRUE(SetFileAttributesA("C:\\DR\\old.txt", FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(SetFileAttributesA("C:\\DR\\none.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), 2u);
  // The delete works now: the read-only state ended with FILE_ATTRIBUTE_NORMAL, and the archive
  // attribute did not bring it back.
  EXPECT_TRUE(DeleteFileA("C:\\DR\\old.txt"));
}

TEST_F(Files, CopyFileA) {
  put("c/DR/target.txt", "target");
  // TRUE means fail if the target exists. TARGET.TXT counts as the existing target.txt, so the
  // copy is refused with 80.
  EXPECT_FALSE(CopyFileA("C:\\DR\\old.txt", "C:\\DR\\TARGET.TXT", TRUE));
  EXPECT_EQ(GetLastError(), 80u);
  EXPECT_EQ(get("c/DR/target.txt"), "target");
  EXPECT_TRUE(CopyFileA("C:\\DR\\old.txt", "C:\\DR\\TARGET.TXT", FALSE));
  EXPECT_EQ(get("c/DR/target.txt"), "old contents");  // the existing name is kept
  // On a case-sensitive host a second file could appear beside target.txt; the copy must reuse the
  // existing one.
  EXPECT_FALSE(fs::exists(root / "c/DR/TARGET.TXT"));
  EXPECT_TRUE(CopyFileA("C:\\DR\\old.txt", "C:\\DR\\Fresh.txt", TRUE));
  // Where no such name exists, the new file takes the spelling given.
  EXPECT_EQ(get("c/DR/Fresh.txt"), "old contents");
  EXPECT_FALSE(CopyFileA("C:\\DR\\none.txt", "C:\\DR\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_FALSE(CopyFileA("C:\\DR\\old.txt", "C:\\no\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), 3u);
  // Nothing but the files themselves is left in the folder.
  int entries = 0;
  for (auto& e : fs::directory_iterator(root / "c/DR")) (void)e, ++entries;
  // These are old.txt, target.txt and Fresh.txt.
  EXPECT_EQ(entries, 3);
}

TEST_F(Files, CopyFileAThatFailsLeavesTheTargetAsItWas) {
  put("c/DR/target.txt", "target");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Written before the limit is lowered, or the preparation itself would stop at 1000 bytes.
  put("c/DR/big.txt", std::string(5000, 'b'));
  struct rlimit lim = saved;
  lim.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // The copy needs 5000 bytes and is stopped at 1000, part way through its data.
  BOOL ok = CopyFileA("C:\\DR\\big.txt", "C:\\DR\\target.txt", FALSE);
  DWORD error = GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, 112u);
  // The old contents survive only if the data goes somewhere else first and replaces the target
  // once it is complete.
  EXPECT_EQ(get("c/DR/target.txt"), "target");
  int entries = 0;
  for (auto& e : fs::directory_iterator(root / "c/DR")) (void)e, ++entries;
  EXPECT_EQ(entries, 3);  // old.txt, target.txt, big.txt: no temporary left
}

TEST_F(Files, MoveFileAAndMoveFileExA) {
  put("c/DR/target.txt", "target");
  // Target.txt matches target.txt, and a plain move never replaces. The code is 183, where a copy
  // gives 80.
  EXPECT_FALSE(MoveFileA("C:\\DR\\old.txt", "C:\\DR\\Target.txt"));
  EXPECT_EQ(GetLastError(), 183u);
  EXPECT_EQ(get("c/DR/old.txt"), "old contents");
  EXPECT_FALSE(MoveFileExA("C:\\DR\\old.txt", "C:\\DR\\Target.txt", 0));
  EXPECT_EQ(GetLastError(), 183u);
  EXPECT_TRUE(MoveFileExA("C:\\DR\\old.txt", "C:\\DR\\Target.txt", MOVEFILE_REPLACE_EXISTING));
  // The replaced file keeps its spelling on the host, target.txt, and not the one given in the
  // call.
  EXPECT_EQ(get("c/DR/target.txt"), "old contents");
  EXPECT_FALSE(fs::exists(root / "c/DR/old.txt"));
  EXPECT_TRUE(MoveFileA("C:\\DR\\target.txt", "C:\\DR\\Moved.txt"));
  EXPECT_EQ(get("c/DR/Moved.txt"), "old contents");
  // A new case for the same file.
  EXPECT_TRUE(MoveFileA("C:\\DR\\moved.txt", "C:\\DR\\MOVED.TXT"));
  // Here the existing target is the source itself, so the move must not fail with 183 as it does
  // for another file.
  EXPECT_EQ(get("c/DR/MOVED.TXT"), "old contents");
  EXPECT_FALSE(fs::exists(root / "c/DR/Moved.txt"));
  EXPECT_FALSE(MoveFileA("C:\\DR\\none.txt", "C:\\DR\\x.txt"));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_FALSE(MoveFileA("C:\\DR\\MOVED.TXT", "C:\\none\\x.txt"));
  EXPECT_EQ(GetLastError(), 3u);
  // Folders move too.
  fs::create_directories(root / "c/DR/sub");
  // Only the name changes; the target does not exist yet.
  EXPECT_TRUE(MoveFileA("C:\\DR\\sub", "C:\\DR\\sub2"));
  EXPECT_TRUE(fs::is_directory(root / "c/DR/sub2"));
}

TEST_F(Files, MoveAcrossHostFileSystems) {
  // Drive E on another host file system than drive C.
  std::string tmpl = "/dev/shm/pelcor-platform-XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(tmpl.data()) == nullptr)
    GTEST_SKIP() << "no second file system";
  struct stat a {}, b {};
  ::stat(root.c_str(), &a);
  ::stat(tmpl.c_str(), &b);
  // On a single device an ordinary rename would do, and the refusal tested below could not occur.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(tmpl);
    GTEST_SKIP() << "no second file system";
  }
  // This load replaces the machine from SetUp. Drive E is given by an absolute path, as its folder
  // lies outside that of the description.
  ASSERT_TRUE(load("[drives]\nC = 'c'\nE = '" + tmpl + "'\n"));
  // With no flags MoveFileExA may not fall back on copying, so it fails and the source stays.
  EXPECT_FALSE(MoveFileExA("C:\\DR\\old.txt", "E:\\old.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(fs::exists(root / "c/DR/old.txt"));
  EXPECT_TRUE(MoveFileA("C:\\DR\\old.txt", "E:\\old.txt"));  // a file is copied over
  EXPECT_FALSE(fs::exists(root / "c/DR/old.txt"));
  EXPECT_EQ(read_file(fs::path(tmpl) / "old.txt"), "old contents");
  // The folder is outside root, so the test removes it itself.
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace platform_test
