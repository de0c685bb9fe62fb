// The fault switch, seen through the Windows calls: each fault fails the call
// with the Windows code a real disk would give, and leaves alone what it spares.
#include <functional>

#include "platform/faults.h"
#include "platform_test.h"

namespace {

using namespace platform_test;

// Each test starts with drive C mapped to a host folder that holds a 13-byte old.txt. A test arms
// a plan, makes ordinary Windows calls, disarms, then looks at the host files. The armed plan
// lives outside the fixture, so it must not outlast the test.
class FaultsTest : public PlatformTest {
 protected:
  // The file is written before the load, because a description whose drive names a missing host
  // directory is refused.
  void SetUp() override {
    PlatformTest::SetUp();
    put("c/old.txt", "old contents\n");
    ASSERT_TRUE(load("[drives]\nC = \"c\"\n"));
  }
  // This runs even when an ASSERT has ended the test early, so an armed plan cannot reach the next
  // test.
  void TearDown() override {
    win::faults::disarm();
    PlatformTest::TearDown();
  }
};

win::HANDLE open_for(const char* name, win::DWORD access, win::DWORD disposition) {
  return win::CreateFileA(name, access, 0, nullptr, disposition, win::FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(FaultsTest, DiskFullAfterSomeBytes) {
  struct writer {
    const char* name;
    std::function<bool(const char* bytes, unsigned length)> write;  // true when all of it was written
  };
  // Each writes 10 bytes to C:\out.bin, which it creates.
  const writer writers[] = {
      {"WriteFile",
       [](const char* bytes, unsigned length) {
         win::HANDLE h = open_for("C:\\out.bin", win::GENERIC_WRITE, win::CREATE_ALWAYS);
         win::DWORD done = 0;
         // Both the result and the count are needed: a write that succeeds with fewer bytes must
         // also count as incomplete.
         const bool ok = win::WriteFile(h, bytes, length, &done, nullptr) && done == length;
         win::CloseHandle(h);
         return ok;
       }},
      {"_write",
       [](const char* bytes, unsigned length) {
         const int fd = win::_open("C:\\out.bin", win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY, win::_S_IWRITE);
         // A short count and the -1 of a failure both differ from length, so one comparison covers
         // them.
         const bool ok = win::_write(fd, bytes, length) == static_cast<int>(length);
         win::_close(fd);
         return ok;
       }},
      {"fputs",
       [](const char* bytes, unsigned length) {
         win::FILE* f = win::fopen("C:\\out.bin", "wb");
         // With an item size of 1 the result is a number of bytes. The result of fclose is not
         // looked at, so the fault has to show here.
         const bool ok = win::fwrite(bytes, 1, length, f) == length;
         win::fclose(f);
         return ok;
       }},
  };
  for (const writer& w : writers) {
    SCOPED_TRACE(w.name);
    // Starting without the file keeps the bytes of one round from passing for those of the next.
    fs::remove(root / "c" / "out.bin");
    win::faults::plan p;
    // Of the 10 bytes the first 4 fit and the other 6 are refused.
    p.write_budget = 4;
    win::faults::arm(p);
    EXPECT_FALSE(w.write("0123456789", 10));
    // The writer has already closed its file by now, so closing must leave the error code in
    // place.
    EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
    win::faults::disarm();
    EXPECT_EQ(get("c/out.bin"), "0123");  // what fitted reached the disk
    // The count outlives disarm and starts again with each arm: it is 4 in each round, not 4, 8,
    // 12.
    EXPECT_EQ(win::faults::counted().bytes_written, 4u);
  }
}

TEST_F(FaultsTest, ReadErrorAfterSomeBytes) {
  struct reader {
    const char* name;
    std::function<bool()> read;  // true when the whole file was read without error
  };
  const reader readers[] = {
      {"ReadFile",
       [] {
         win::HANDLE h = open_for("C:\\old.txt", win::GENERIC_READ, win::OPEN_EXISTING);
         char buffer[64];
         win::DWORD done = 0;
         // One call asks for more than the 13 bytes of the file, so it crosses the budget of 5 by
         // itself.
         const bool ok = win::ReadFile(h, buffer, sizeof buffer, &done, nullptr);
         win::CloseHandle(h);
         return ok;
       }},
      {"_read",
       [] {
         const int fd = win::_open("C:\\old.txt", win::_O_RDONLY | win::_O_BINARY, 0);
         char buffer[64];
         int n;
         // Reading 3 bytes at a time makes the budget of 5 run out inside the second call, after a
         // first one that succeeds.
         while ((n = win::_read(fd, buffer, 3)) > 0) {
         }
         win::_close(fd);
         // The loop stops at 0 for the end of the file and at a negative value for an error.
         return n == 0;
       }},
      {"fgets",
       [] {
         win::FILE* f = win::fopen("C:\\old.txt", "r");
         char line[64];
         while (win::fgets(line, sizeof line, f)) {
         }
         // fgets returns null both at the end of the file and on an error; only ferror tells them
         // apart.
         const bool ok = !win::ferror(f);
         win::fclose(f);
         return ok;
       }},
  };
  for (const reader& r : readers) {
    SCOPED_TRACE(r.name);
    win::faults::plan p;
    p.read_budget = 5;
    win::faults::arm(p);
    EXPECT_FALSE(r.read());
    EXPECT_EQ(win::GetLastError(), win::ERROR_READ_FAULT);
    win::faults::disarm();
    // The same reader now succeeds, which shows that the failure came from the plan and not from
    // the reader.
    EXPECT_TRUE(r.read());
  }
}

TEST_F(FaultsTest, RefusedRenameLeavesBothFiles) {
  put("c/new.txt", "new contents\n");
  win::faults::plan p;
  p.rename_budget = 0;
  win::faults::arm(p);
  EXPECT_FALSE(win::MoveFileExA("C:\\new.txt", "C:\\old.txt", win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // The rename budget stops the copy too, so a copy depends on a rename to put its result in
  // place.
  EXPECT_FALSE(win::CopyFileA("C:\\new.txt", "C:\\old.txt", win::FALSE));
  win::faults::disarm();
  EXPECT_EQ(get("c/old.txt"), "old contents\n");
  EXPECT_EQ(get("c/new.txt"), "new contents\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(root / "c")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);  // no copy left behind
}

TEST_F(FaultsTest, SparedAndUnreadableFiles) {
  put("c/log.txt", "");
  put("c/bad.txt", "bad sector\n");
  win::faults::plan p;
  p.write_budget = 0;
  // Plans name files by host path, not by Windows path, hence host().
  p.spared = {host("c/log.txt")};
  p.unreadable = {host("c/bad.txt")};
  win::faults::arm(p);
  win::HANDLE log = open_for("C:\\log.txt", win::GENERIC_WRITE, win::OPEN_EXISTING);
  win::DWORD done = 0;
  // With a write budget of 0 this write can succeed only because the file is spared.
  EXPECT_TRUE(win::WriteFile(log, "spared", 6, &done, nullptr));
  win::CloseHandle(log);

  win::HANDLE bad = open_for("C:\\bad.txt", win::GENERIC_READ, win::OPEN_EXISTING);
  ASSERT_NE(bad, win::INVALID_HANDLE_VALUE);  // it opens; its bytes cannot be read
  char buffer[16];
  EXPECT_FALSE(win::ReadFile(bad, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_READ_FAULT);
  win::CloseHandle(bad);
  win::HANDLE good = open_for("C:\\old.txt", win::GENERIC_READ, win::OPEN_EXISTING);
  // The fault stays with the listed file; others read normally under the same plan.
  EXPECT_TRUE(win::ReadFile(good, buffer, sizeof buffer, &done, nullptr));
  win::CloseHandle(good);
  win::faults::disarm();
  EXPECT_EQ(get("c/log.txt"), "spared");
}

}  // namespace
