// The calls that make a new file never open what already stands at its name:
// CREATE_NEW, _open with _O_EXCL and fopen's "x" refuse a link, a pipe or a
// folder there; FILE_FLAG_OPEN_REPARSE_POINT opens a file itself and nothing
// else; remove_stale_name clears a link or a file away, never what a link
// names, and leaves a folder or a pipe where it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform_test.h"

namespace platform_test {
namespace {

using namespace win;

constexpr const char* outside_bytes = "outside the home, never written";

// What stands at C:\DR\NEW before the call.
enum class Plant { nothing, stale_file, link_outside, dangling_link, link_to_folder, hard_link_outside, pipe, device, folder };

const char* plant_name(Plant p) {
  switch (p) {
    case Plant::nothing: return "nothing";
    case Plant::stale_file: return "a stale file";
    case Plant::link_outside: return "a link to a file outside";
    case Plant::dangling_link: return "a link to nothing";
    case Plant::link_to_folder: return "a link to a folder";
    case Plant::hard_link_outside: return "a hard link to a file outside";
    case Plant::pipe: return "a pipe";
    case Plant::device: return "a device";
    case Plant::folder: return "a folder";
  }
  return "?";
}

constexpr Plant every_plant[] = {Plant::nothing,        Plant::stale_file,    Plant::link_outside,
                                 Plant::dangling_link,  Plant::link_to_folder, Plant::hard_link_outside,
                                 Plant::pipe,           Plant::device,         Plant::folder};

// Whether this user may make device nodes (root may; CI runs as root).
bool can_make_devices(const fs::path& folder) {
  const fs::path probe = folder / "device-probe";
  const bool made = ::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::remove(probe);
  return made;
}

class CreatedNames : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directories(root / "c" / "DR");
    fs::create_directories(root / "away");
    write_file(root / "outside.txt", outside_bytes);
    ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
    // A pipe opened for writing without a reader waits forever: a call that
    // does so ends the test program instead of hanging it.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    PlatformTest::TearDown();
  }

  fs::path name() const { return root / "c" / "DR" / "NEW"; }

  void plant(Plant p) {
    const fs::path at = name();
    switch (p) {
      case Plant::nothing: break;
      case Plant::stale_file: write_file(at, "left by an earlier run"); break;
      case Plant::link_outside: fs::create_symlink(root / "outside.txt", at); break;
      case Plant::dangling_link: fs::create_symlink(root / "nowhere.txt", at); break;
      case Plant::link_to_folder: fs::create_directory_symlink(root / "away", at); break;
      case Plant::hard_link_outside: fs::create_hard_link(root / "outside.txt", at); break;
      case Plant::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
      // The null device under another name: what is written there is lost.
      case Plant::device: ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod"; break;
      case Plant::folder: fs::create_directory(at); break;
    }
  }

  // Nothing outside the home changed.
  void expect_outside_untouched() {
    EXPECT_EQ(read_file(root / "outside.txt"), outside_bytes);
    EXPECT_FALSE(fs::exists(root / "nowhere.txt"));
    EXPECT_TRUE(fs::is_empty(root / "away"));
  }

  // The plant is where it was, as it was.
  void expect_plant_kept(Plant p) {
    const fs::file_status s = fs::symlink_status(name());
    switch (p) {
      case Plant::nothing: EXPECT_FALSE(fs::exists(s)); break;
      case Plant::stale_file:
      case Plant::hard_link_outside: EXPECT_TRUE(fs::is_regular_file(s)); break;
      case Plant::link_outside:
      case Plant::dangling_link:
      case Plant::link_to_folder: EXPECT_TRUE(fs::is_symlink(s)); break;
      case Plant::pipe: EXPECT_TRUE(fs::is_fifo(s)); break;
      case Plant::device: EXPECT_TRUE(fs::is_character_file(s)); break;
      case Plant::folder: EXPECT_TRUE(fs::is_directory(s)); break;
    }
  }
};

// Each exclusive create, on each plant: a new file where nothing stood, and
// otherwise a refusal that leaves the plant and everything it names alone.
TEST_F(CreatedNames, ExclusiveCreatesMakeANewFileOrNothing) {
  struct Create {
    const char* call;
    std::function<bool(const char*)> made;  // true when the call made a file
  } creates[] = {
      {"CreateFileA CREATE_NEW",
       [](const char* n) {
         HANDLE h = CreateFileA(n, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
         if (h == INVALID_HANDLE_VALUE) return false;
         DWORD written = 0;
         WriteFile(h, "new", 3, &written, nullptr);
         CloseHandle(h);
         return true;
       }},
      {"_open _O_CREAT|_O_EXCL",
       [](const char* n) {
         int fd = _open(n, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
         if (fd < 0) return false;
         _write(fd, "new", 3);
         _close(fd);
         return true;
       }},
      {"fopen wx",
       [](const char* n) {
         win::FILE* f = win::fopen(n, "wx");
         if (f == nullptr) return false;
         win::fputs("new", f);
         win::fclose(f);
         return true;
       }},
  };
  for (const Create& c : creates) {
    for (Plant p : every_plant) {
      SCOPED_TRACE(std::string(c.call) + " on " + plant_name(p));
      if (p == Plant::device && !can_make_devices(root)) continue;
      fs::remove_all(name());
      plant(p);
      const bool made = c.made("C:\\DR\\NEW");
      EXPECT_EQ(made, p == Plant::nothing);
      if (made) {
        EXPECT_EQ(read_file(name()), "new");
      } else {
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        expect_plant_kept(p);
      }
      expect_outside_untouched();
      fs::remove_all(name());
    }
  }
}

// Opening the entry itself: only a file opens; a link, a pipe (never waited
// on) and a folder are refused with error 5, and nothing they name is touched.
TEST_F(CreatedNames, OpeningTheEntryItselfOpensOnlyAFile) {
  for (Plant p : every_plant) {
    SCOPED_TRACE(plant_name(p));
    if (p == Plant::device && !can_make_devices(root)) continue;
    fs::remove_all(name());
    plant(p);
    HANDLE h = CreateFileA("C:\\DR\\NEW", GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool file = p == Plant::stale_file || p == Plant::hard_link_outside;
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, file);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else if (p == Plant::nothing) {
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    expect_plant_kept(p);
    expect_outside_untouched();
  }
  // Without the flag a link is followed, as before.
  fs::remove_all(name());
  plant(Plant::link_outside);
  HANDLE h = CreateFileA("C:\\DR\\NEW", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char bytes[64] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, bytes, sizeof bytes, &read, nullptr));
  EXPECT_EQ(std::string(bytes, read), outside_bytes);
  CloseHandle(h);
}

// Removing a stale name: a link goes (never what it names), a file goes (a
// hard link's other names keep its contents); a folder or a pipe stays, with
// error 5. Afterwards an exclusive create succeeds wherever the way is clear.
TEST_F(CreatedNames, RemovingAStaleNameNeverTouchesWhatALinkNames) {
  for (Plant p : every_plant) {
    SCOPED_TRACE(plant_name(p));
    if (p == Plant::device && !can_make_devices(root)) continue;
    fs::remove_all(name());
    plant(p);
    const bool cleared = p != Plant::pipe && p != Plant::device && p != Plant::folder;
    EXPECT_EQ(remove_stale_name("C:\\DR\\NEW") != FALSE, cleared);
    if (cleared) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(name())));
      HANDLE h = CreateFileA("C:\\DR\\NEW", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name())));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      expect_plant_kept(p);
    }
    expect_outside_untouched();
  }
}

TEST_F(CreatedNames, RemovingAStaleNameRespectsOpensAndTheReadOnlyAttribute) {
  // A file open without FILE_SHARE_DELETE keeps every one of its names.
  write_file(root / "c" / "DR" / "IMAGE", "image");
  fs::create_hard_link(root / "c" / "DR" / "IMAGE", name());
  HANDLE h = CreateFileA("C:\\DR\\IMAGE", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_stale_name("C:\\DR\\NEW"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(name()));
  CloseHandle(h);
  EXPECT_TRUE(remove_stale_name("C:\\DR\\NEW"));
  EXPECT_EQ(read_file(root / "c" / "DR" / "IMAGE"), "image");

  // A read-only file is not removed, as DeleteFileA would not remove it.
  write_file(name(), "kept");
  ASSERT_TRUE(SetFileAttributesA("C:\\DR\\NEW", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(remove_stale_name("C:\\DR\\NEW"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(name()), "kept");

  // A folder that is not there holds nothing to remove; the create reports it.
  EXPECT_TRUE(remove_stale_name("C:\\DR\\NONE\\NEW"));
  EXPECT_EQ(CreateFileA("C:\\DR\\NONE\\NEW", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The attributes of a link are its own: setting them never changes the mode
// of what it names.
TEST_F(CreatedNames, AttributesOfALinkLeaveWhatItNames) {
  ::chmod((root / "outside.txt").c_str(), 0444);
  plant(Plant::link_outside);
  EXPECT_TRUE(SetFileAttributesA("C:\\DR\\NEW", FILE_ATTRIBUTE_ARCHIVE));
  struct stat st {};
  ASSERT_EQ(::stat((root / "outside.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ::chmod((root / "outside.txt").c_str(), 0644);
}

// A bad sector under a name strikes the file made there after arming, as a
// step that creates its file afresh meets it.
TEST_F(CreatedNames, AnUnreadableNameStrikesTheFileMadeThereLater) {
  win::faults::plan bad_sector;
  bad_sector.unreadable_names = {name().string()};
  win::faults::arm(bad_sector);
  HANDLE h = CreateFileA("C:\\DR\\NEW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "new", 3, &done, nullptr));
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char bytes[8];
  EXPECT_FALSE(ReadFile(h, bytes, sizeof bytes, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  CloseHandle(h);
  win::faults::disarm();
  EXPECT_EQ(read_file(name()), "new");
}

}  // namespace
}  // namespace platform_test
