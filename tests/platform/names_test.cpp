// Windows names onto host files: drives, devices, case, '..', rooted and
// relative names, and the errors 2 and 3.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
