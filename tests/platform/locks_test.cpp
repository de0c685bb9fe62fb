// Which file a name stands for, and byte-range locks, as the library's staged
// files and its run lock use them.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/owners.h"
#include "platform_test.h"

namespace {

using namespace platform_test;

class Locks : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directories(root / "c");
    ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
  }
  static owned_handle open(const char* name) {
    return owned_handle(win::CreateFileA(name, win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                         win::FILE_ATTRIBUTE_NORMAL, nullptr));
  }
};

// A name and a descriptor stand for the same file exactly when it is one
// file; only a file has an identity.
TEST_F(Locks, IdentitiesTellFilesApart) {
  write_file(root / "c" / "ONE.BIN", "one");
  write_file(root / "c" / "TWO.BIN", "one");
  fs::create_hard_link(root / "c" / "ONE.BIN", root / "c" / "SAME.BIN");
  fs::create_symlink(root / "c" / "ONE.BIN", root / "c" / "LINK.BIN");
  fs::create_directories(root / "c" / "FOLDER");

  win::FileIdentity one, same, two;
  ASSERT_TRUE(win::entry_identity("C:\\one.bin", &one));
  ASSERT_TRUE(win::entry_identity("C:/SAME.BIN", &same));
  ASSERT_TRUE(win::entry_identity("C:\\TWO.BIN", &two));
  EXPECT_TRUE(one == same);
  EXPECT_TRUE(one != two);

  const owned_descriptor held(win::_open("C:\\ONE.BIN", win::_O_RDONLY | win::_O_BINARY));
  win::FileIdentity by_descriptor;
  ASSERT_TRUE(win::descriptor_identity(held.get(), &by_descriptor));
  EXPECT_TRUE(by_descriptor == one);

  const struct {
    const char* name;
    win::DWORD error;
  } refused[] = {
      {"C:\\LINK.BIN", win::ERROR_ACCESS_DENIED},  // a link is not followed
      {"C:\\FOLDER", win::ERROR_ACCESS_DENIED},
      {"C:\\NONE.BIN", win::ERROR_FILE_NOT_FOUND},
      {"Q:\\ONE.BIN", win::ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : refused) {
    win::FileIdentity found;
    EXPECT_FALSE(win::entry_identity(r.name, &found)) << r.name;
    EXPECT_EQ(win::GetLastError(), r.error) << r.name;
  }
  EXPECT_FALSE(win::descriptor_identity(-1, &one));
}

// A lock belongs to its handle: a second handle of the same process is
// refused at once, and the range is free again once unlocked or closed.
TEST_F(Locks, ALockBelongsToItsHandle) {
  owned_handle first = open("C:\\LOCK");
  const owned_handle second = open("C:\\LOCK");
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(win::LockFile(first.get(), 0, 0, 1, 0));
  EXPECT_FALSE(win::LockFile(second.get(), 0, 0, 1, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  // Another byte is another range.
  EXPECT_TRUE(win::LockFile(second.get(), 1, 0, 1, 0));
  EXPECT_TRUE(win::UnlockFile(first.get(), 0, 0, 1, 0));
  EXPECT_TRUE(win::LockFile(second.get(), 0, 0, 1, 0));
  EXPECT_TRUE(win::UnlockFile(second.get(), 0, 0, 1, 0));
  ASSERT_TRUE(win::LockFile(first.get(), 0, 0, 1, 0));
  first.close();
  EXPECT_TRUE(win::LockFile(second.get(), 0, 0, 1, 0));
  // No bytes lock nothing.
  EXPECT_FALSE(win::LockFile(second.get(), 5, 0, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// Another process's lock is seen, and goes with that process.
TEST_F(Locks, AnotherProcesssLockGoesWithIt) {
  const owned_handle mine = open("C:\\LOCK");
  ASSERT_TRUE(mine.valid());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const owned_handle theirs = open("C:\\LOCK");
    const char answer = win::LockFile(theirs.get(), 0, 0, 1, 0) ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char answer = '0';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, '1');
  EXPECT_FALSE(win::LockFile(mine.get(), 0, 0, 1, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(win::LockFile(mine.get(), 0, 0, 1, 0));
}

}  // namespace
