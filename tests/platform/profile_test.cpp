// WritePrivateProfileStringA: one line changes, every other stays as it was.
#include "platform_test.h"

namespace platform_test {
namespace {

using win::WritePrivateProfileStringA;

class Profile : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directories(root / "c/DR");
    fs::create_directories(root / "c/WINNT/system32");
    ASSERT_TRUE(load("[drives]\nC = 'c'\n"));
  }
};

// Lines with odd spacing, a comment, LF-only ends and no end on the last line:
// none of them may change when another line is edited.
const std::string kFile =
    "; settings\r\n"
    "[Other]\r\n"
    "x = 1\n"
    "UpdateIso=other section\r\n"
    "\r\n"
    "[ iso ]\r\n"
    "  updateiso = 0\r\n"
    "Keep=me\n"
    "\r\n"
    "[Last]\r\n"
    "y=2";

TEST_F(Profile, CreatesFileSectionAndKey) {
  EXPECT_TRUE(WritePrivateProfileStringA("Iso", "UpdateIso", "1", "C:\\DR\\OBDRDTCT"));
  EXPECT_EQ(get("c/DR/OBDRDTCT"), "[Iso]\r\nUpdateIso=1\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA("Iso", "Other", "x", "C:\\DR\\OBDRDTCT"));
  EXPECT_TRUE(WritePrivateProfileStringA("Two", "k", "v", "C:\\DR\\OBDRDTCT"));
  EXPECT_EQ(get("c/DR/OBDRDTCT"), "[Iso]\r\nUpdateIso=1\r\nOther=x\r\n[Two]\r\nk=v\r\n");
}

TEST_F(Profile, EditsKeepOtherLinesByteForByte) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      // Replace a value: the key's spelling and spacing stay.
      {"Iso", "UpdateIso", "1",
       "; settings\r\n[Other]\r\nx = 1\nUpdateIso=other section\r\n\r\n[ iso ]\r\n"
       "  updateiso = 1\r\nKeep=me\n\r\n[Last]\r\ny=2"},
      // A new key goes after the section's last line, before its blank lines.
      {"ISO", "Added", "new",
       "; settings\r\n[Other]\r\nx = 1\nUpdateIso=other section\r\n\r\n[ iso ]\r\n"
       "  updateiso = 0\r\nKeep=me\nAdded=new\r\n\r\n[Last]\r\ny=2"},
      // A key added to the last section ends the unterminated line first.
      {"last", "z", "3",
       "; settings\r\n[Other]\r\nx = 1\nUpdateIso=other section\r\n\r\n[ iso ]\r\n"
       "  updateiso = 0\r\nKeep=me\n\r\n[Last]\r\ny=2\r\nz=3\r\n"},
      // A new section is appended.
      {"New", "k", "v",
       "; settings\r\n[Other]\r\nx = 1\nUpdateIso=other section\r\n\r\n[ iso ]\r\n"
       "  updateiso = 0\r\nKeep=me\n\r\n[Last]\r\ny=2\r\n[New]\r\nk=v\r\n"},
      // No value deletes the key.
      {"iso", "KEEP", nullptr,
       "; settings\r\n[Other]\r\nx = 1\nUpdateIso=other section\r\n\r\n[ iso ]\r\n"
       "  updateiso = 0\r\n\r\n[Last]\r\ny=2"},
      // No key deletes the section.
      {"Other", nullptr, nullptr,
       "; settings\r\n[ iso ]\r\n  updateiso = 0\r\nKeep=me\n\r\n[Last]\r\ny=2"},
      // Deleting what is not there changes nothing.
      {"Iso", "None", nullptr, kFile},
      {"None", nullptr, nullptr, kFile},
      // The same value again changes nothing either.
      {"Iso", "updateiso", "0", kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.section ? c.section : "-") << "/"
                                    << (c.key ? c.key : "-") << "/" << (c.value ? c.value : "-"));
    put("c/DR/set.ini", kFile);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, "C:\\DR\\set.ini"));
    EXPECT_EQ(get("c/DR/set.ini"), c.want);
  }
}

TEST_F(Profile, DeletingFromAMissingFileCreatesNothing) {
  EXPECT_TRUE(WritePrivateProfileStringA("Iso", "UpdateIso", nullptr, "C:\\DR\\none.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("Iso", nullptr, nullptr, "C:\\DR\\none.ini"));
  EXPECT_FALSE(fs::exists(root / "c/DR/none.ini"));
}

TEST_F(Profile, BareNamesAreInTheWindowsDirectory) {
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "app.ini"));
  EXPECT_EQ(get("c/WINNT/app.ini"), "[S]\r\nk=v\r\n");
}

TEST_F(Profile, Failures) {
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\none\\app.ini"));
  EXPECT_EQ(win::GetLastError(), 3u);
  put("c/DR/ro.ini", "[S]\r\nk=old\r\n");
  ASSERT_TRUE(win::SetFileAttributesA("C:\\DR\\ro.ini", win::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "new", "C:\\DR\\ro.ini"));
  EXPECT_EQ(win::GetLastError(), 5u);
  EXPECT_EQ(get("c/DR/ro.ini"), "[S]\r\nk=old\r\n");
}

}  // namespace
}  // namespace platform_test
