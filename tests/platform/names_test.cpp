// Windows names onto host files: drives, devices, case, '..', rooted and
// relative names, and the errors 2 and 3.
#include <functional>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

class Names : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    put("c/DR/PELCOR.log", "log");
    put("c/Dir/Sub/file.TXT", "x");
    put("c/Dir/Abc", "mixed");
    put("c/Dir/ABC", "upper");
    put("c/Dir/\xC9T\xC9.txt", "accented");
    put("d/x.bin", "d");
    put("floppy.img", std::string(1024, '\0'));
    put("disk0.img", std::string(1024, '\0'));
    ASSERT_TRUE(load("[drives]\nC = 'c'\nd = 'd'\n"
                     "[volumes]\nA = 'floppy.img'\n"
                     "[physical_drives]\n0 = 'disk0.img'\n"));
  }
};

struct Case {
  const char* name;
  const char* host;  // below the test's root, or nullptr when it fails
  win::DWORD error;
};

TEST_F(Names, ResolveFromRootOfTheMachine) {
  const Case cases[] = {
      {"C:\\DR\\PELCOR.log", "c/DR/PELCOR.log", 0},
      {"c:\\dr\\pelcor.LOG", "c/DR/PELCOR.log", 0},
      {"C:/DR//PELCOR.log", "c/DR/PELCOR.log", 0},
      {"C:\\\\DR\\\\\\PELCOR.log", "c/DR/PELCOR.log", 0},
      {"C:\\DR\\.\\..\\DR\\PELCOR.log", "c/DR/PELCOR.log", 0},
      {"C:\\..\\..\\..\\DR\\PELCOR.log", "c/DR/PELCOR.log", 0},  // '..' stays at the root
      {"C:DR\\PELCOR.log", "c/DR/PELCOR.log", 0},
      {"C:\\", "c", 0},
      {"C:", "c", 0},
      {"D:\\X.BIN", "d/x.bin", 0},
      {"C:\\DR\\New File.TXT", "c/DR/New File.TXT", 0},  // new: the caller's case
      {"c:\\dir\\sub\\NEW.txt", "c/Dir/Sub/NEW.txt", 0},
      {"C:\\Dir\\Abc", "c/Dir/Abc", 0},                  // the exact name first
      {"C:\\Dir\\ABC", "c/Dir/ABC", 0},
      {"C:\\Dir\\abc", "c/Dir/ABC", 0},                  // else the first in byte order
      {"C:\\Dir\\\xE9t\xE9.TXT", "c/Dir/\xC9T\xC9.txt", 0},  // code page 1252 letters
      {"C:\\nodir\\new.txt", nullptr, 3},
      {"C:\\DR\\PELCOR.log\\x", nullptr, 3},
      {"E:\\x", nullptr, 3},
      {"\\\\.\\A:", "floppy.img", 0},
      {"\\\\.\\a:", "floppy.img", 0},
      {"\\\\.\\PHYSICALDRIVE0", "disk0.img", 0},
      {"\\\\.\\physicalDrive0", "disk0.img", 0},
      {"\\\\.\\PHYSICALDRIVE1", nullptr, 2},
      {"\\\\.\\B:", nullptr, 2},
      {"\\\\.\\PIPE\\x", nullptr, 2},
      {"", nullptr, 3},
  };
  // Read afresh, and from the listings kept while an export runs: each case
  // twice, so that the second answer comes from a listing read before.
  for (const bool kept : {false, true}) {
    win::keep_directory_listings(kept);
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (kept ? ", listings kept" : ""));
        win::SetLastError(0);
        auto got = win::host_path(c.name);
        if (c.host == nullptr) {
          EXPECT_FALSE(got.has_value()) << *got;
          EXPECT_EQ(win::GetLastError(), c.error);
        } else {
          ASSERT_TRUE(got.has_value()) << win::GetLastError();
          EXPECT_EQ(*got, host(c.host));
        }
      }
    }
  }
  win::keep_directory_listings(false);
}

TEST_F(Names, HostPathsAreTakenAsTheyAre) {
  EXPECT_EQ(win::host_path(host("c/DR/PELCOR.log").c_str()), host("c/DR/PELCOR.log"));
  EXPECT_EQ(win::host_path((host("c/Dir") + "/../DR/PELCOR.log").c_str()), host("c/DR/PELCOR.log"));
  EXPECT_FALSE(win::host_path((host("c/nodir") + "/x").c_str()).has_value());
  EXPECT_EQ(win::GetLastError(), 3u);
}

TEST_F(Names, RootedAndRelativeNamesUseTheCurrentDirectory) {
  fs::current_path(root / "c" / "Dir");
  const Case on_drive[] = {
      {"\\DR\\PELCOR.log", "c/DR/PELCOR.log", 0},
      {"Sub\\file.txt", "c/Dir/Sub/file.TXT", 0},
      {"..\\..\\..\\DR\\PELCOR.log", "c/DR/PELCOR.log", 0},  // kept inside drive C
      {".\\abc", "c/Dir/ABC", 0},
      {"missing\\x", nullptr, 3},
  };
  for (const Case& c : on_drive) {
    SCOPED_TRACE(c.name);
    auto got = win::host_path(c.name);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(win::GetLastError(), c.error);
    } else {
      EXPECT_EQ(got, host(c.host));
    }
  }
  // Outside every drive a rooted name has no drive to be on.
  fs::current_path(root);
  EXPECT_FALSE(win::host_path("\\DR\\PELCOR.log").has_value());
  EXPECT_EQ(win::GetLastError(), 3u);
  EXPECT_EQ(win::host_path("c\\dr\\pelcor.log"), host("c/DR/PELCOR.log"));
}

TEST_F(Names, CreatedFilesKeepTheCallersCaseAndMatchLater) {
  win::HANDLE h = win::CreateFileA("C:\\dir\\MixedCase.Txt", win::GENERIC_WRITE, 0, nullptr,
                                   win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_TRUE(fs::exists(root / "c/Dir/MixedCase.Txt"));
  EXPECT_EQ(win::host_path("C:\\DIR\\MIXEDCASE.TXT"), host("c/Dir/MixedCase.Txt"));
}

// What a name answers: the host entry it stands for, or nullptr when nothing
// is there (the name is new, or a folder on its way is missing).
struct Seen {
  const char* name;
  const char* host;
};

struct Step {
  const char* change;
  std::function<bool()> make;  // the change, made through the layer
  std::vector<Seen> then;
};

// The layer's own creations, deletions and renames reach the listings it
// keeps: after each change every name answers what the host now holds.
TEST_F(Names, KeptListingsFollowTheLayersOwnChanges) {
  // Drive E is folder c/Dir reached through a link: another path to it.
  fs::create_directory_symlink(root / "c" / "Dir", root / "link");
  ASSERT_TRUE(load("[drives]\nC = 'c'\nE = 'link'\n"));
  const auto create = [](const char* name) {
    win::HANDLE h = win::CreateFileA(name, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                     win::FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != win::INVALID_HANDLE_VALUE && win::CloseHandle(h);
  };
  const Step steps[] = {
      {"nothing yet", [] { return true; },
       {{"C:\\DIR\\ABC", "c/Dir/ABC"}, {"E:\\abc", "link/ABC"}, {"C:\\DR\\pelcor.log", "c/DR/PELCOR.log"},
        {"C:\\dir\\sub\\FILE.txt", "c/Dir/Sub/file.TXT"}, {"C:\\DIR\\MADE.BIN", nullptr}}},
      {"CreateFileA", [&] { return create("C:\\Dir\\Made.Bin"); },
       {{"c:\\dir\\MADE.BIN", "c/Dir/Made.Bin"}, {"E:\\made.bin", "link/Made.Bin"}}},
      {"CreateFileA through the other path", [&] { return create("E:\\Other.Bin"); },
       {{"C:\\DIR\\OTHER.BIN", "c/Dir/Other.Bin"}}},
      {"fopen", [] {
         win::FILE* f = win::fopen("C:\\DR\\Text.Txt", "w");
         return f != nullptr && win::fclose(f) == 0;
       },
       {{"c:\\dr\\TEXT.TXT", "c/DR/Text.Txt"}}},
      {"_open", [] {
         int fd = win::_open("C:\\DR\\Low.Dat", win::_O_WRONLY | win::_O_CREAT, win::_S_IWRITE);
         return fd >= 0 && win::_close(fd) == 0;
       },
       {{"C:\\DR\\LOW.DAT", "c/DR/Low.Dat"}}},
      {"CopyFileA", [] { return win::CopyFileA("C:\\DR\\PELCOR.log", "C:\\Dir\\Copy.Log", win::TRUE) != 0; },
       {{"c:\\dir\\copy.log", "c/Dir/Copy.Log"}}},
      {"WritePrivateProfileStringA",
       [] { return win::WritePrivateProfileStringA("S", "K", "V", "C:\\DR\\Prof.Ini") != 0; },
       {{"c:\\dr\\PROF.INI", "c/DR/Prof.Ini"}}},
      {"DeleteFileA", [] { return win::DeleteFileA("c:\\dir\\made.bin") != 0; },
       {{"C:\\Dir\\Made.Bin", nullptr}, {"E:\\MADE.BIN", nullptr}}},
      {"MoveFileA to another folder", [] { return win::MoveFileA("C:\\DR\\text.txt", "C:\\Dir\\Moved.Txt") != 0; },
       {{"c:\\dr\\text.txt", nullptr}, {"c:\\dir\\MOVED.TXT", "c/Dir/Moved.Txt"}}},
      {"MoveFileA to another case", [] { return win::MoveFileA("C:\\Dir\\abc", "C:\\Dir\\aBc") != 0; },
       {{"C:\\Dir\\aBc", "c/Dir/aBc"}, {"C:\\Dir\\ABC", "c/Dir/Abc"}}},  // Abc now first
      {"MoveFileExA over another file",
       [] { return win::MoveFileExA("C:\\Dir\\Copy.Log", "C:\\DR\\low.dat", win::MOVEFILE_REPLACE_EXISTING) != 0; },
       {{"C:\\Dir\\copy.log", nullptr}, {"C:\\DR\\LOW.DAT", "c/DR/Low.Dat"}}},
      {"MoveFileA of a folder", [] { return win::MoveFileA("C:\\Dir\\Sub", "C:\\Dir\\Sub2") != 0; },
       {{"C:\\dir\\sub\\file.txt", nullptr}, {"C:\\dir\\sub2\\FILE.TXT", "c/Dir/Sub2/file.TXT"}}},
  };
  win::keep_directory_listings(true);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_TRUE(step.make()) << win::GetLastError();
    for (const Seen& seen : step.then) {
      SCOPED_TRACE(seen.name);
      win::stat_t st{};
      if (seen.host == nullptr) {
        EXPECT_NE(win::_stat(seen.name, &st), 0);
      } else {
        EXPECT_EQ(win::_stat(seen.name, &st), 0);
        EXPECT_EQ(win::host_path(seen.name), host(seen.host));
      }
    }
  }
  win::keep_directory_listings(false);
}

// A listing is kept only until the next switch: what others changed in the
// meantime is seen then.
TEST_F(Names, EachSwitchStartsWithNothingKept) {
  win::keep_directory_listings(true);
  EXPECT_EQ(win::host_path("C:\\DR\\NEW.TXT"), host("c/DR/NEW.TXT"));
  put("c/DR/new.txt", "made by another program");
  win::keep_directory_listings(true);
  EXPECT_EQ(win::host_path("C:\\DR\\NEW.TXT"), host("c/DR/new.txt"));
  fs::remove(root / "c/DR/new.txt");
  win::keep_directory_listings(false);
  EXPECT_EQ(win::host_path("C:\\DR\\NEW.TXT"), host("c/DR/NEW.TXT"));
}

// A file opened again and again while listings are kept (as the log is) is
// reopened from what its first open found, yet every change the layer makes
// in between is seen: sharing, the read-only attribute, a new file in its
// place and a folder moved away.
TEST_F(Names, AFileOpenedAgainSeesTheLayersChanges) {
  const auto open = [](const char* name, win::DWORD access, win::DWORD share) {
    return win::CreateFileA(name, access, share, nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const auto append = [&](const char* name, const std::string& text) {
    win::HANDLE h = open(name, win::FILE_APPEND_DATA, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    if (h == win::INVALID_HANDLE_VALUE) return win::GetLastError();
    win::DWORD written = 0;
    const bool ok = win::WriteFile(h, text.data(), static_cast<win::DWORD>(text.size()), &written, nullptr);
    win::CloseHandle(h);
    return ok ? win::ERROR_SUCCESS : win::GetLastError();
  };
  put("c/Dir/Sub/note.txt", "a");
  win::keep_directory_listings(true);
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "b"), win::ERROR_SUCCESS);
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "c"), win::ERROR_SUCCESS);
  EXPECT_EQ(get("c/Dir/Sub/note.txt"), "abc");

  win::HANDLE held = open("C:\\DIR\\SUB\\NOTE.TXT", win::GENERIC_READ, 0);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "d"), win::ERROR_SHARING_VIOLATION);
  win::CloseHandle(held);

  ASSERT_TRUE(win::SetFileAttributesA("C:\\Dir\\Sub\\note.txt", win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "e"), win::ERROR_ACCESS_DENIED);
  ASSERT_TRUE(win::SetFileAttributesA("C:\\Dir\\Sub\\note.txt", win::FILE_ATTRIBUTE_NORMAL));

  // Another file in its place: a share held on it counts, the old file's does not.
  ASSERT_TRUE(win::DeleteFileA("C:\\Dir\\Sub\\note.txt"));
  win::HANDLE fresh = win::CreateFileA("C:\\Dir\\Sub\\note.txt", win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                       win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(fresh, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "f"), win::ERROR_SHARING_VIOLATION);
  win::CloseHandle(fresh);
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "g"), win::ERROR_SUCCESS);
  EXPECT_EQ(get("c/Dir/Sub/note.txt"), "g");

  // The folder moved away: the name no longer reaches the file.
  ASSERT_TRUE(win::MoveFileA("C:\\Dir\\Sub", "C:\\Dir\\Moved"));
  EXPECT_EQ(append("C:\\DIR\\SUB\\NOTE.TXT", "h"), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(append("C:\\DIR\\MOVED\\NOTE.TXT", "i"), win::ERROR_SUCCESS);
  EXPECT_EQ(get("c/Dir/Moved/note.txt"), "gi");
  win::keep_directory_listings(false);
}

TEST_F(Names, CharUpperBuffAFollowsCodePage1252) {
  const std::pair<unsigned char, unsigned char> cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {0x9A, 0x8A}, {0x9C, 0x8C},
      {0x9E, 0x8E}, {0xFF, 0x9F}, {0xE0, 0xC0}, {0xE9, 0xC9}, {0xFE, 0xDE},
      {0xF7, 0xF7}, {0xDF, 0xDF}, {0xB5, 0xB5}, {0x8A, 0x8A}, {0xC0, 0xC0},
  };
  for (auto [in, out] : cases) {
    char c = static_cast<char>(in);
    EXPECT_EQ(win::CharUpperBuffA(&c, 1), 1u);
    EXPECT_EQ(static_cast<unsigned char>(c), out) << "byte " << int(in);
  }
  char text[] = "abc def";
  EXPECT_EQ(win::CharUpperBuffA(text, 3), 3u);  // only the given length
  EXPECT_STREQ(text, "ABC def");
}

}  // namespace
}  // namespace platform_test
